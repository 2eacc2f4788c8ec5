// Status-report throughput through the whole path (reader thread -> UI-thread hand-off ->
// ShowRead -> lamps) against the bare read loop on the same source, and click-to-write latency.
#include "bench/streaming_backend.h"

#include "core/virtual_backend.h"
#include "ui/main/U_Vantrel16.h"
#include "ui/widgets/power_button.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

struct Quiet final : board::MessageSink {
    void showMessage(const QString&) override {}
};

// The program's own event loop, not QTest::qWait (which naps between its rounds).
void runEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The baseline: one thread reading the same source in a loop and doing nothing with it.
void BM_BareReadLoop(benchmark::State& state)
{
    bench::StreamingHandle handle;
    std::vector<std::uint8_t> buffer(hid::DeviceReader::kBufferSize);
    std::uint32_t expected = 0;
    std::int64_t outOfOrder = 0;
    for (auto _ : state) {
        const auto result = handle.read(buffer, 200);
        const auto n = bench::reportNumber(QByteArrayView(buffer.data() + 1, 64));
        outOfOrder += n != expected;
        expected = n + 1;
        benchmark::DoNotOptimize(result.size);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["lost_or_reordered"] = static_cast<double>(outOfOrder);
}
BENCHMARK(BM_BareReadLoop)->MinTime(3.0)->UseRealTime();

// Every iteration runs the event loop for 100 ms (3 s in all) while the reader streams; items
// are reports that reached ShowRead, checked for gaps and order on the way. The argument is the
// reader's read-ahead: 1 makes it wait for every handler before it reads again.
void BM_StatusReportsThroughTheWindow(benchmark::State& state)
{
    Quiet quiet;
    TVantrel_16 window(quiet);
    window.HidCtl->addBackend(std::make_unique<bench::StreamingBackend>());
    window.HidCtl->setReaderTiming({200, std::chrono::milliseconds(1000), static_cast<std::size_t>(state.range(0))});
    std::int64_t delivered = 0;
    std::int64_t outOfOrder = 0;
    std::uint32_t expected = 0;
    bool first = true;
    QObject::connect(window.HidCtl, &hid::HidDeviceController::deviceData, &window,
                     [&](hid::HidDevice*, quint8, QByteArrayView payload) {
                         const std::uint32_t n = bench::reportNumber(payload);
                         if (!first && n != expected)
                             ++outOfOrder;
                         first = false;
                         expected = n + 1;
                         ++delivered;
                     });
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        state.SkipWithError("the window did not show");
    runEventLoopFor(50);  // the first scan, the check-out and the reader's start
    delivered = 0;
    for (auto _ : state)
        runEventLoopFor(100);
    state.SetItemsProcessed(delivered);
    state.counters["lost_or_reordered"] = static_cast<double>(outOfOrder);
}
BENCHMARK(BM_StatusReportsThroughTheWindow)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

// From a synthesised click on a toggle to its command reaching the device; manual time per
// click, so the percentiles come from the repetitions.
void BM_ClickToWrite(benchmark::State& state)
{
    Quiet quiet;
    TVantrel_16 window(quiet);
    auto owned = std::make_unique<hid::VirtualBackend>();
    auto* backend = owned.get();
    window.HidCtl->addBackend(std::move(owned));
    const auto board = backend->plug({0x0838, 0x0538, "Vantrel 16", {}, {65, 65, 0}, {}});
    // The writer thread stamps each write as the board takes it.
    std::mutex mutex;
    std::condition_variable taken;
    std::vector<std::chrono::steady_clock::time_point> written;
    board->setWriteHook([&](std::span<const std::uint8_t>) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex);
        written.push_back(now);
        taken.notify_all();
    });
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        state.SkipWithError("the window did not show");
    runEventLoopFor(100);
    auto* toggle = window.findChild<ui::PowerButton*>(QStringLiteral("OutBtn5"));
    std::vector<double> toQueued;
    std::vector<double> toWritten;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QTest::mouseClick(toggle, Qt::LeftButton);  // returns once the command is queued
        const auto queued = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex);
        const std::size_t wanted = toQueued.size() + 1;
        if (!taken.wait_for(lock, std::chrono::seconds(5), [&] { return written.size() >= wanted; })) {
            state.SkipWithError("a command was not written");
            break;
        }
        toQueued.push_back(std::chrono::duration<double>(queued - start).count());
        toWritten.push_back(std::chrono::duration<double>(written.back() - queued).count());
        state.SetIterationTime(std::chrono::duration<double>(written.back() - start).count());
    }
    const auto percentile = [](std::vector<double> samples, std::size_t p) {
        std::sort(samples.begin(), samples.end());
        return samples.empty() ? 0.0 : samples[std::min(samples.size() - 1, samples.size() * p / 100)] * 1e6;
    };
    state.counters["queued_median_us"] = percentile(toQueued, 50);
    state.counters["queued_p99_us"] = percentile(toQueued, 99);
    state.counters["written_median_us"] = percentile(toWritten, 50);
    state.counters["written_p99_us"] = percentile(toWritten, 99);
}
BENCHMARK(BM_ClickToWrite)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5000);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
