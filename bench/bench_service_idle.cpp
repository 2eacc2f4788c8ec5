// vantrel16d's cost while nothing happens: the whole service (HTTP on loopback, no MQTT) with N
// boards that are checked out but send nothing, for a while. Prints CPU time and the wake-ups
// of all its threads. Boards that report on their own cost what their reports cost on top;
// bench/run_all.sh measures that with simulated boards.
#include "bench/process_usage.h"
#include "service/service.h"
#include "sim/simulated_backend.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int boards = argc > 1 ? std::atoi(argv[1]) : 16;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;

    service::Config config;
    config.http.port = 0;
    service::Service vantrel16d(config, {}, {});
    auto owned = std::make_unique<hid::VirtualBackend>();
    for (int i = 1; i <= boards; ++i) {
        std::string serial = "Q";
        serial += std::to_string(i);
        owned->plug(sim::SimulatedBackend::boardIdentity(serial));
    }
    vantrel16d.controller().addBackend(std::move(owned));
    if (const auto failure = vantrel16d.start()) {
        std::fprintf(stderr, "%s\n", failure.message.c_str());
        return 1;
    }

    double cpuStart = 0;
    long wakeStart = 0;
    QTimer::singleShot(2000, [&] {  // once every board is checked out
        cpuStart = bench::cpuSeconds();
        wakeStart = bench::threadWakeups();
    });
    QTimer::singleShot(2000 + seconds * 1000, [&] {
        const double cpu = bench::cpuSeconds() - cpuStart;
        const long wakeups = bench::threadWakeups() - wakeStart;
        std::printf("vantrel16d, %d silent boards: CPU %.4f %% of a core, %.1f wake-ups/s\n", boards,
                    100.0 * cpu / seconds, double(wakeups) / seconds);
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}
