// vantrel16d on Modbus TCP, with libmodbus as the client: write single coil -> report written
// (the service in this process, one virtual board), then 32 clients polling all 16 boards'
// coils and discrete inputs at 10 Hz against the real binary with --simulate 16, and the CPU
// that costs the service beside the same service left idle.
#include "service/service.h"
#include "sim/simulated_backend.h"
#include "tests/support/loopback.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <modbus.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSamples = 1000;
constexpr int kClients = 32;
constexpr int kBoards = 16;
constexpr int kPollHz = 10;
constexpr int kPollSeconds = 10;

// Takes the samples by value, so sorting them leaves the caller's vector in its own order.
void report(const char* what, std::vector<double> microseconds)
{
    std::sort(microseconds.begin(), microseconds.end());
    if (microseconds.empty()) {
        std::printf("%-44s no samples\n", what);
        return;
    }
    // Nearest sample by rank: of 1000 sorted samples p = 50 picks index 500 and p = 99 index 990.
    // The clamp keeps p = 100 inside the vector.
    const auto at = [&](std::size_t p) { return microseconds[std::min(microseconds.size() - 1, microseconds.size() * p / 100)]; };
    std::printf("%-44s median %7.1f us   p99 %7.1f us   (%zu samples)\n", what, at(50), at(99), microseconds.size());
}

// Retries for about 5 s, as the service may still be starting. The client comes back even if no
// attempt succeeded, and its later requests then fail. The caller closes and frees it.
modbus_t* connectClient(int port)
{
    modbus_t* client = modbus_new_tcp("127.0.0.1", port);
    for (int attempt = 0; attempt < 100 && modbus_connect(client) != 0; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    modbus_set_response_timeout(client, 5, 0);
    return client;
}

// Blocks on its requests, so it must run off the thread whose event loop drives the service. The
// time runs from just before the request to the moment the board takes the report, not to the
// Modbus reply.
void writeToReport(int port, sim::SimulatedBoard& board)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Clock::time_point> written;
    // The hook stands in for the board's own handling, so it passes the bytes on before it stamps
    // the time. It may run on another thread, hence the mutex.
    board.device()->setWriteHook([&](std::span<const std::uint8_t> bytes) {
        board.onWrite(bytes);
        std::lock_guard lock(mutex);
        written = Clock::now();
        changed.notify_all();
    });
    modbus_t* client = connectClient(port);
    modbus_set_slave(client, 1);
    std::vector<double> samples;
    for (int i = 1; i <= kSamples; ++i) {
        {
            // Clears the last round's stamp before the clock starts, or the wait below would
            // accept it at once.
            std::lock_guard lock(mutex);
            written.reset();
        }
        const auto start = Clock::now();
        // Odd rounds switch the coil on and even ones off, so each request asks for a change. A
        // refused write leaves no sample, which shows in the printed count.
        if (modbus_write_bit(client, 7, i % 2) != 1)
            continue;
        std::unique_lock lock(mutex);
        // The report may be written before the reply arrives; the predicate then finds the stamp
        // already there and does not wait.
        if (changed.wait_for(lock, std::chrono::seconds(5), [&] { return written.has_value(); }))
            samples.push_back(std::chrono::duration<double, std::micro>(*written - start).count());
    }
    modbus_close(client);
    modbus_free(client);
    report("Modbus write single coil -> report written", samples);
    // The first hook refers to locals of this function, so it must be replaced before they go.
    board.device()->setWriteHook([&board](std::span<const std::uint8_t> bytes) { board.onWrite(bytes); });
}

// The CPU seconds a process has used (user and system), from /proc.
double cpuOf(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The process name stands in parentheses and may itself hold spaces, so counting starts after
    // the last one closes, at field 3. Fields 14 and 15 are user and system ticks.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k) {
        if (k == 14 || k == 15)
            ticks += std::stod(field);
    }
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// Measures the idle service first and then the same process under load, so the two CPU figures
// differ by the polling alone.
void polling(const char* vantrel16d)
{
    QTemporaryDir dir;
    const int port = testing::freePort();
    {
        std::ofstream conf(dir.filePath("vantrel16d.conf").toStdString());
        conf << "[http]\nlisten = off\n[modbus]\nlisten = 127.0.0.1:" << port << "\n";
        for (int b = 1; b <= kBoards; ++b)
            conf << "[board SIM" << (b < 10 ? "000" : "00") << b << "]\nmodbus_unit = " << b << "\n";
    }
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(vantrel16d, {"--config", dir.filePath("vantrel16d.conf"), "--simulate", QString::number(kBoards)});
    service.waitForStarted();
    // Connecting shows that the service is listening; the probe has no other use.
    modbus_t* probe = connectClient(port);
    modbus_close(probe);
    modbus_free(probe);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // every board has reported

    const qint64 pid = service.processId();
    const double idleStart = cpuOf(pid);
    std::this_thread::sleep_for(std::chrono::seconds(kPollSeconds));
    const double idle = (cpuOf(pid) - idleStart) / kPollSeconds;

    std::atomic<long> answered{0};
    std::atomic<long> failed{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            modbus_t* client = connectClient(port);
            std::uint8_t bits[16];
            auto next = Clock::now();
            while (!done) {
                for (int unit = 1; unit <= kBoards; ++unit) {
                    modbus_set_slave(client, unit);
                    // A round reads coils and inputs as a pair, counted as two requests either
                    // way. At full pace that makes 32 x 16 x 2 x 10 = 10240 requests/s.
                    const bool ok = modbus_read_bits(client, 0, 16, bits) == 16 && modbus_read_input_bits(client, 0, 16, bits) == 16;
                    (ok ? answered : failed) += 2;
                }
                // Steps from the planned time, not from now, so a slow round is followed by
                // quicker ones and the average rate holds.
                next += std::chrono::milliseconds(1000 / kPollHz);
                std::this_thread::sleep_until(next);
            }
            modbus_close(client);
            modbus_free(client);
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // every client connected
    const long answeredStart = answered;
    const double busyStart = cpuOf(pid);
    std::this_thread::sleep_for(std::chrono::seconds(kPollSeconds));
    const double busy = (cpuOf(pid) - busyStart) / kPollSeconds;
    const long rate = (answered - answeredStart) / kPollSeconds;
    done = true;
    // The clients finish their round before the service is told to end, or its exit would count as
    // failed requests.
    for (auto& client : clients)
        client.join();
    service.terminate();
    service.waitForFinished();
    std::printf("%-44s %ld requests/s answered, %ld failed; service CPU %.1f %% of a core (idle %.1f %%)\n",
                "32 clients x 16 boards, coils + inputs, 10 Hz", rate, failed.load(), busy * 100, idle * 100);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    service::Config config;
    config.http.enabled = false;
    config.modbus.enabled = true;
    config.modbus.address = "127.0.0.1";
    // Port 0 lets the system choose a free one; the driver asks the service for it once started.
    config.modbus.port = 0;
    service::BoardSettings unit;
    unit.key = "B01";
    unit.modbusUnit = 1;
    config.boards.push_back(unit);
    service::Service vantrel16d(config, {}, {});
    auto owned = std::make_unique<sim::SimulatedBackend>();
    auto& board = owned->attachBoard({}, "B01");
    vantrel16d.controller().addBackend(std::move(owned));
    if (const auto failure = vantrel16d.start()) {
        std::fprintf(stderr, "%s\n", failure.message.c_str());
        return 1;
    }
    // The main thread must stay free to run the service's event loop while this one blocks in
    // libmodbus.
    std::thread driver([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the board has reported
        writeToReport(vantrel16d.modbus()->port(), board);
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    driver.join();
    bool stopped = false;
    vantrel16d.stop([&] { stopped = true; });
    // Stopping finishes through the event loop, so events are processed until the callback has
    // run.
    while (!stopped)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    polling(VANTREL16D_PATH);
    return 0;
}
