// How long a board takes to show its safe state once the controller has fallen silent: the
// time from the end of heartbeat_timeout to the hub's first status report with the safe
// outputs, 100 times, with the service in this process and one virtual board (its writer
// thread, its reports). The safety's own timer, the commands' way to the board and the
// report's way back are all in it.
#include "service/service.h"
#include "sim/simulated_backend.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTimeout = std::chrono::milliseconds(200);
constexpr int kRounds = 100;

// Runs the event loop until `done` holds, or 5 s.
template <typename Done>
bool runUntil(Done done)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir state;
    service::Config config;
    config.http.enabled = false;
    config.safety.heartbeatTimeout = kTimeout;
    service::BoardSettings valve;
    valve.key = "BENCH1";
    valve.safety.onSilence = service::SilencePolicy::Safe;
    valve.safety.safeState = 0x0000;
    config.boards = {valve};
    service::Service vantrel16d(config, {}, state.path().toStdString());
    auto backend = std::make_unique<sim::SimulatedBackend>();
    backend->setKeepsWrites(false);
    backend->attachBoard({}, "BENCH1");
    vantrel16d.controller().addBackend(std::move(backend));
    auto& hub = vantrel16d.hub();
    const auto outputs = [&] {
        const auto* board = hub.find("BENCH1");
        return board && board->state ? std::optional(board->state->outputs) : std::nullopt;
    };
    if (!runUntil([&] { return outputs().has_value(); })) {
        std::fprintf(stderr, "the virtual board did not arrive\n");
        return 1;
    }

    // The first report that shows the safe state, as the hub takes it.
    std::optional<Clock::time_point> safeSeen;
    QObject::connect(&hub, &service::BoardHub::stateChanged, [&](const QString&) {
        if (!safeSeen && outputs() == 0x0000)
            safeSeen = Clock::now();
    });
    std::vector<double> latencies;
    for (int round = 0; round < kRounds; ++round) {
        hub.heartbeat();  // ends the last trip; nothing switches
        if (hub.setOutputs(service::Source::Http, "BENCH1", 0x00FF) || !runUntil([&] { return outputs() == 0x00FF; })) {
            std::fprintf(stderr, "round %d: the outputs did not go on\n", round);
            return 1;
        }
        safeSeen.reset();
        hub.heartbeat();
        const auto silentFrom = Clock::now() + kTimeout;
        if (!runUntil([&] { return safeSeen.has_value(); })) {
            std::fprintf(stderr, "round %d: no safe state\n", round);
            return 1;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(*safeSeen - silentFrom).count());
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("silence to the safe state's report, %d rounds, heartbeat_timeout %lld ms: median %.2f ms, worst %.2f ms, "
                "best %.2f ms\n",
                kRounds, static_cast<long long>(kTimeout.count()), latencies[latencies.size() / 2], latencies.back(),
                latencies.front());
    bool stopped = false;
    vantrel16d.stop([&] { stopped = true; });
    runUntil([&] { return stopped; });
    return 0;
}
