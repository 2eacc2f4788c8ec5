// vantrel16d's cost while nothing changes: the whole service (HTTP on loopback, no MQTT) with N
// boards, for a while. Prints the CPU time and the wake-ups of the service's own threads.
//   bench_service_idle [BOARDS [SECONDS [silent|in-step|out-of-step]]]
// silent: the boards send nothing. in-step: every board sends its unchanged status every 100 ms,
// all at the same moment (as the simulated boards of --simulate do). out-of-step: the same
// reports, each board at its own phase of the 100 ms, as real boards plugged in at different
// times send them. The reports come from a thread of this program, which is left out of the count.
#include "bench/process_usage.h"
#include "service/service.h"
#include "sim/board_model.h"
#include "sim/simulated_backend.h"

#include <QCoreApplication>
#include <QTimer>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>

namespace {

constexpr char kBoardsThread[] = "bench-boards";

// Sends every board's status every 100 ms, in step or spread over the 100 ms.
class ReportingBoards {
public:
    ReportingBoards(std::vector<std::shared_ptr<hid::VirtualDevice>> devices, bool inStep)
        : devices_(std::move(devices)), inStep_(inStep), thread_([this] { run(); })
    {
    }
    ~ReportingBoards()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), kBoardsThread);
        const auto report = sim::BoardModel{}.statusReport();
        const auto period = std::chrono::milliseconds(sim::kStatusIntervalMs);
        const auto step = inStep_ ? period : period / static_cast<int>(devices_.size());
        auto next = std::chrono::steady_clock::now();
        std::size_t turn = 0;
        std::unique_lock lock(mutex_);
        while (!wake_.wait_until(lock, next += step, [this] { return stop_; })) {
            if (inStep_) {
                for (const auto& device : devices_)
                    device->queueReportUnannounced(report);
                for (const auto& device : devices_)
                    device->announceReports();
            } else {
                devices_[turn++ % devices_.size()]->queueReport(report);
            }
        }
    }

    std::vector<std::shared_ptr<hid::VirtualDevice>> devices_;
    bool inStep_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int boards = argc > 1 ? std::atoi(argv[1]) : 16;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const std::string mode = argc > 3 ? argv[3] : "silent";
    if (boards < 1 || seconds < 1 || (mode != "silent" && mode != "in-step" && mode != "out-of-step")) {
        std::fprintf(stderr, "usage: bench_service_idle [BOARDS [SECONDS [silent|in-step|out-of-step]]]\n");
        return 2;
    }

    service::Config config;
    config.http.port = 0;
    service::Service vantrel16d(config, {}, {});
    auto owned = std::make_unique<hid::VirtualBackend>();
    std::vector<std::shared_ptr<hid::VirtualDevice>> devices;
    for (int i = 1; i <= boards; ++i) {
        std::string serial = "Q";
        serial += std::to_string(i);
        devices.push_back(owned->plug(sim::SimulatedBackend::boardIdentity(serial)));
    }
    vantrel16d.controller().addBackend(std::move(owned));
    if (const auto failure = vantrel16d.start()) {
        std::fprintf(stderr, "%s\n", failure.message.c_str());
        return 1;
    }
    std::unique_ptr<ReportingBoards> reporting;
    if (mode != "silent")
        reporting = std::make_unique<ReportingBoards>(devices, mode == "in-step");

    bench::ThreadUsage start;
    QTimer::singleShot(2000, [&] { start = bench::threadUsage(kBoardsThread); });  // every board checked out
    QTimer::singleShot(2000 + seconds * 1000, [&] {
        const auto used = bench::threadUsage(kBoardsThread) - start;
        std::printf("vantrel16d, %d boards, %s: CPU %.4f %% of a core, %.1f wake-ups/s (its own threads)\n", boards,
                    mode.c_str(), 100.0 * used.cpuSeconds / seconds, double(used.wakeups) / seconds);
        QCoreApplication::quit();
    });
    const int status = QCoreApplication::exec();
    reporting.reset();
    return status;
}
