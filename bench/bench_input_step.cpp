// What the inputs step costs: per status report on its own (inputs standing still, as nearly
// every report finds them, and all 16 changing at once), then the hub's whole report path that
// it is part of (the controller's hand-off of one report to the hub, with no publisher
// listening); and how often the counters file is written while an input changes 10 times a
// second, for 10 s, read from the state directory with inotify.
#include "service/hub/input_step.h"
#include "service/service.h"
#include "sim/simulated_backend.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstdio>

namespace {

// The program's own event loop, not QTest::qWait (which naps between its rounds).
void runEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_InputStepSteady(benchmark::State& state)
{
    service::InputStep step({0x0030, static_cast<int>(state.range(0))}, std::uint16_t{0x0F3F});
    for (auto _ : state) {
        auto edges = step.onReport(0x0F3F);
        benchmark::DoNotOptimize(edges);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InputStepSteady)->ArgName("debounce")->Arg(1)->Arg(3);

// The dearest report there is: every input changes, 16 edges told and 8 counted.
void BM_InputStepAllChange(benchmark::State& state)
{
    service::InputStep step({}, std::uint16_t{0});
    std::uint16_t raw = 0;
    for (auto _ : state) {
        raw = static_cast<std::uint16_t>(~raw);
        auto edges = step.onReport(raw);
        benchmark::DoNotOptimize(edges);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InputStepAllChange);

// One service with one virtual board, no MQTT, no HTTP; the state directory a temporary one.
struct Rig {
    QTemporaryDir state;
    service::Service vantrel16d{[] {
                                    service::Config config;
                                    config.http.enabled = false;
                                    return config;
                                }(),
                                {}, state.path().toStdString()};
    sim::SimulatedBoard* board = nullptr;
    hid::HidDevice* device = nullptr;

    Rig()
    {
        QObject::connect(&vantrel16d.controller(), &hid::HidDeviceController::deviceArrived,
                         [this](hid::HidDevice* arrived) { device = arrived; });
        auto backend = std::make_unique<sim::SimulatedBackend>();
        board = &backend->attachBoard({}, "BENCH1");
        vantrel16d.controller().addBackend(std::move(backend));
        for (int i = 0; i < 100 && !(vantrel16d.hub().find("BENCH1") && vantrel16d.hub().find("BENCH1")->state); ++i)
            runEventLoopFor(50);
    }
    ~Rig()
    {
        bool stopped = false;
        vantrel16d.stop([&] { stopped = true; });
        for (int i = 0; i < 100 && !stopped; ++i)
            runEventLoopFor(50);
    }
};

// A report as the controller hands it to the hub: the bytes after the report ID, inputs first.
std::array<std::uint8_t, 64> payload(std::uint16_t inputs)
{
    std::array<std::uint8_t, 64> bytes{};
    bytes[0] = static_cast<std::uint8_t>(inputs >> 8);
    bytes[1] = static_cast<std::uint8_t>(inputs);
    return bytes;
}

// The hub's report path, from the controller's signal to the hub's own signals; the argument
// is 0 for reports that change nothing, 1 for reports whose input 1 changes every time.
void BM_HubReport(benchmark::State& state)
{
    Rig rig;
    if (!rig.device) {
        state.SkipWithError("the virtual board did not arrive");
        return;
    }
    const auto steady = payload(0);
    const auto changed = payload(1);
    bool odd = false;
    for (auto _ : state) {
        odd = !odd;
        const auto& bytes = state.range(0) && odd ? changed : steady;
        emit rig.vantrel16d.controller().deviceData(rig.device, 1, QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HubReport)->ArgName("changes")->Arg(0)->Arg(1);

// Writes of the counters file (its rename into place) while input 1 changes every 100 ms.
void countersFileUnderTenHertz()
{
    Rig rig;
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(watch, rig.state.path().toLocal8Bit().constData(), IN_MOVED_TO);
    // Read as they come: the kernel merges identical events that wait unread.
    int writes = 0;
    QSocketNotifier notifier(watch, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        alignas(inotify_event) char events[4096];
        for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                writes += event->len > 0 && std::string_view(event->name) == "inputs";
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    });
    rig.board->change([](sim::BoardModel& model) { model.setLoopback(false); });
    bool on = false;
    QTimer toggle;
    toggle.setTimerType(Qt::PreciseTimer);
    QObject::connect(&toggle, &QTimer::timeout, [&] {
        on = !on;
        rig.board->change([on](sim::BoardModel& model) { model.setInputs(on ? 1 : 0); });
    });
    constexpr int kSeconds = 10;
    toggle.start(100);
    runEventLoopFor(kSeconds * 1000);
    toggle.stop();
    const auto counted = rig.vantrel16d.hub().find("BENCH1")->counts[0];
    ::close(watch);
    std::printf("counters file under a 10 Hz input: %d writes in %d s (%.1f/s), %llu rising edges counted\n", writes, kSeconds,
                double(writes) / kSeconds, static_cast<unsigned long long>(counted));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    countersFileUnderTenHertz();
    return 0;
}
