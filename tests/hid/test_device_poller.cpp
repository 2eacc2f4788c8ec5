// The thread that reads many devices at once: what it hands over, per device and in order, while
// devices come, go, and are given back. Driven directly, without a controller, so that every
// reader here is certainly served by the poller.
#include "core/virtual_backend.h"
#include "hid/device_poller.h"
#include "hid/device_reader.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

using namespace hid;
using namespace std::chrono_literals;

namespace {

VirtualDevice::Identity board()
{
    return {0x0838, 0x0538, "Vantrel 16", "SN1", {65, 65, 0}, {}};
}

std::vector<std::uint8_t> numbered(int n)
{
    return {1, std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
}

// What the poller tells, gathered under one lock: the poller's thread may outlive a test.
struct Told {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<DeviceReader>> ready;
    std::map<const DeviceReader*, bool> finished;  // reader, and whether its device had gone
};

// Plays the UI thread: takes every entry the poller says waits and records it per reader.
struct Rig {
    std::shared_ptr<Told> told = std::make_shared<Told>();
    std::shared_ptr<DevicePoller> poller;
    VirtualBackend backend;
    std::map<const DeviceReader*, std::vector<int>> reports;
    std::map<const DeviceReader*, int> errors;

    Rig()
    {
        poller = DevicePoller::start([told = told](DevicePoller::Batch batch) {
            std::lock_guard lock(told->mutex);
            for (auto& reader : batch)
                told->ready.push_back(std::move(reader));
            told->changed.notify_all();
        });
    }
    ~Rig() { poller->stop(); }

    // Says, for each report handled, whether its repeats are wanted (where they may be left out).
    std::function<bool(int report)> judge = [](int) { return true; };

    std::shared_ptr<DeviceReader> read(const std::shared_ptr<VirtualDevice>& device, std::size_t readAhead = 64,
                                       std::chrono::milliseconds retryDelay = 1000ms,
                                       std::shared_ptr<RepeatTally> repeats = {})
    {
        auto opened = backend.openForPolling(device->path());
        Q_ASSERT(opened.handle && opened.handle->pollDescriptor() >= 0);
        auto reader = std::make_shared<DeviceReader>(nullptr, std::move(opened.handle),
                                                     DeviceReader::Timing{20, retryDelay, readAhead});
        if (repeats)
            reader->leaveOutRepeats(std::move(repeats));
        reader->startPolled({.ready = {},
                             .finished =
                                 [told = told, raw = reader.get()](bool gone) {
                                     std::lock_guard lock(told->mutex);
                                     told->finished[raw] = gone;
                                     told->changed.notify_all();
                                 }},
                            poller);
        return reader;
    }

    // Handles what the poller hands over until `done` holds; false if that took too long.
    template <typename Done>
    bool handleUntil(Done done, std::chrono::milliseconds limit = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::deque<std::shared_ptr<DeviceReader>> batch;
            {
                std::unique_lock lock(told->mutex);
                if (done())
                    return true;
                if (!told->changed.wait_until(lock, deadline, [&] { return !told->ready.empty() || done(); }))
                    return false;
                batch.swap(told->ready);
            }
            for (const auto& reader : batch) {
                DeviceReader::Entry entry;
                while (reader->takeNext(entry)) {
                    bool wanted = true;
                    if (entry.failed) {
                        ++errors[reader.get()];
                    } else {
                        const int report = entry.report[1] << 16 | entry.report[2] << 8 | entry.report[3];
                        reports[reader.get()].push_back(report);
                        wanted = judge(report);
                    }
                    reader->handled(std::move(entry), wanted);
                    entry = {};
                }
            }
        }
    }

    // Under told->mutex, from handleUntil's conditions.
    bool finished(const DeviceReader* reader) const { return told->finished.contains(reader); }
};

}  // namespace

class TestDevicePoller : public QObject {
    Q_OBJECT
private slots:
    void reportsFromSeveralDevicesArriveWholeAndInOrderPerDevice_data()
    {
        QTest::addColumn<int>("readAhead");
        QTest::newRow("room for all") << 64;
        // Fewer than a burst: the poller leaves a full reader alone until it has room again.
        QTest::newRow("room for 3") << 3;
    }
    void reportsFromSeveralDevicesArriveWholeAndInOrderPerDevice()
    {
        QFETCH(int, readAhead);
        Rig rig;
        constexpr int kDevices = 4;
        constexpr int kReports = 200;
        std::vector<std::shared_ptr<VirtualDevice>> devices;
        std::vector<std::shared_ptr<DeviceReader>> readers;
        for (int i = 0; i < kDevices; ++i) {
            devices.push_back(rig.backend.plug(board()));
            readers.push_back(rig.read(devices.back(), std::size_t(readAhead)));
        }
        std::vector<std::thread> feeders;
        for (const auto& device : devices) {
            feeders.emplace_back([device] {
                // In bursts within the handle's queue, which drops what does not fit, as hidraw does.
                for (int n = 0; n < kReports; ++n) {
                    device->queueReport(numbered(n));
                    if (n % 32 == 31)
                        device->waitUntilDelivered(10s);
                }
            });
        }
        const bool all = rig.handleUntil([&] {
            return std::all_of(devices.begin(), devices.end(), [](const auto& d) { return d->entriesTaken() == kReports; });
        });
        for (auto& feeder : feeders)
            feeder.join();
        QVERIFY(all);
        std::vector<int> expected(kReports);
        std::iota(expected.begin(), expected.end(), 0);
        QVERIFY(rig.handleUntil([&] {
            return std::all_of(readers.begin(), readers.end(), [&](const auto& r) { return rig.reports[r.get()].size() == kReports; });
        }));
        for (const auto& reader : readers)
            QCOMPARE(rig.reports[reader.get()], expected);
    }

    void aDeviceThatGoesAwayEndsItsReaderAndTheOthersGoOn()
    {
        Rig rig;
        const auto leaving = rig.backend.plug(board());
        const auto staying = rig.backend.plug(board());
        const auto gone = rig.read(leaving);
        const auto kept = rig.read(staying);
        leaving->queueReport(numbered(1));
        QVERIFY(rig.handleUntil([&] { return rig.reports[gone.get()].size() == 1; }));
        rig.backend.unplug(leaving);
        QVERIFY(rig.handleUntil([&] { return rig.finished(gone.get()); }));
        QCOMPARE(rig.told->finished[gone.get()], true);
        QCOMPARE(leaving->openHandles(), 0);
        QCOMPARE(rig.errors[gone.get()], 0);

        staying->queueReport(numbered(2));
        QVERIFY(rig.handleUntil([&] { return rig.reports[kept.get()].size() == 1; }));
        kept->requestStop();  // given back: not gone
        QVERIFY(rig.handleUntil([&] { return rig.finished(kept.get()); }));
        QCOMPARE(rig.told->finished[kept.get()], false);
        QCOMPARE(staying->openHandles(), 0);
    }

    void aReadErrorIsHandedOverOnceAndTheDeviceRests()
    {
        Rig rig;
        const auto device = rig.backend.plug(board());
        device->setReadFault(OsError{EIO, "Input/output error"});
        const auto reader = rig.read(device, 64, 10s);
        QVERIFY(rig.handleUntil([&] { return rig.errors[reader.get()] == 1; }));
        QVERIFY(!rig.handleUntil([&] { return rig.errors[reader.get()] > 1; }, 300ms));  // no tight retry loop
        QCOMPARE(device->readCalls(), 1);
        reader->requestStop();  // the rest ends at once on give-back
        QVERIFY(rig.handleUntil([&] { return rig.finished(reader.get()); }));
        QCOMPARE(device->openHandles(), 0);
    }

    // A step each: a report fed ("a"; "a-": expected to be left out), or the UI thread's side of
    // a write that is queued ("W") or has its result ("E"), or a request for the next report ("A").
    // Only a report follows one that is left out: its decision may come after the step is read.
    void repeatsAreLeftOutOnlyWhereNobodyNeedsThem_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("wanted");  // reports whose repeats the UI thread wants; "*": all
        QTest::newRow("nobody needs repeats") << "a a- a- b b- a" << "";
        QTest::newRow("every repeat wanted") << "a a a b" << "*";
        QTest::newRow("a change that settles") << "a a- b b b a a-" << "b";
        QTest::newRow("during a write and once after") << "a W a a E a a-" << "";
        QTest::newRow("the report after a write that ended first") << "a W E a a-" << "";
        QTest::newRow("two writes: all until both ended, then one more") << "a W W E a E a a-" << "";
        QTest::newRow("asked for the next report") << "a A a a-" << "";
    }
    void repeatsAreLeftOutOnlyWhereNobodyNeedsThem()
    {
        QFETCH(QString, steps);
        QFETCH(QString, wanted);
        Rig rig;
        rig.judge = [&](int report) { return wanted == "*" || wanted.contains(QChar(report)); };
        const auto device = rig.backend.plug(board());
        const auto tally = std::make_shared<RepeatTally>();
        const auto reader = rig.read(device, 64, 1000ms, tally);
        auto& got = rig.reports[reader.get()];
        std::vector<int> expected;
        std::uint64_t leftOut = 0;
        int fed = 0;
        // Each step waits until the one before has been read and, if handed over, handled: the
        // UI thread's say comes before the next report, as it does at a report every 100 ms.
        for (const auto& step : steps.split(' ')) {
            if (step == "W") {
                reader->writeComing();
            } else if (step == "E") {
                reader->writeEnded();
            } else if (step == "A") {
                reader->askForNextReport();
            } else {
                const int report = step[0].unicode();
                device->queueReport(numbered(report));
                ++fed;
                if (step.endsWith('-')) {
                    ++leftOut;
                    QVERIFY(device->waitUntilTaken(fed, 10s));
                } else {
                    expected.push_back(report);
                    QVERIFY2(rig.handleUntil([&] { return got.size() == expected.size(); }), qPrintable(step));
                }
            }
        }
        // A last report that differs comes after every decision before it.
        device->queueReport(numbered('z'));
        expected.push_back('z');
        QVERIFY(rig.handleUntil([&] { return got.size() >= expected.size(); }));
        QCOMPARE(got, expected);
        QCOMPARE(tally->count.load(), leftOut);
        QCOMPARE(tally->lastRead.load() != 0, leftOut > 0);
    }

    // The UI thread's say about one report must not reach past a newer one that it has not
    // judged yet: "b" is read while "a" is handled, and a repeat of "b" while "b" is.
    void aSayAboutAnOlderReportLeavesANewerOneAlone()
    {
        Rig rig;
        const auto device = rig.backend.plug(board());
        const auto tally = std::make_shared<RepeatTally>();
        const auto reader = rig.read(device, 64, 1000ms, tally);
        int fed = 0;
        const auto feed = [&](int report) {
            device->queueReport(numbered(report));
            QVERIFY(device->waitUntilTaken(++fed, 10s));
        };
        rig.judge = [&](int report) {
            if (report == 'a') {
                feed('b');
                return false;
            }
            if (fed == 2) {
                feed('b');
                return true;  // "b" is still settling
            }
            return false;
        };
        feed('a');
        QVERIFY(rig.handleUntil([&] { return rig.reports[reader.get()].size() == 3; }));
        feed('b');  // judged by now: left out
        device->queueReport(numbered('z'));
        QVERIFY(rig.handleUntil([&] { return rig.reports[reader.get()].size() == 4; }));
        QCOMPARE(rig.reports[reader.get()], (std::vector<int>{'a', 'b', 'b', 'z'}));
        QCOMPARE(tally->count.load(), std::uint64_t(1));
    }

    void readersComeAndGoWhileReportsFlow()
    {
        Rig rig;
        constexpr int kDevices = 6;
        std::vector<std::shared_ptr<VirtualDevice>> devices;
        for (int i = 0; i < kDevices; ++i)
            devices.push_back(rig.backend.plug(board()));
        std::vector<std::shared_ptr<DeviceReader>> all;
        std::vector<std::shared_ptr<DeviceReader>> current;
        for (const auto& device : devices)
            all.push_back(current.emplace_back(rig.read(device)));
        std::atomic<bool> feeding = true;
        std::thread feeder([&] {
            for (int n = 0; feeding; ++n) {
                for (const auto& device : devices)
                    device->queueReport(numbered(n));
                for (const auto& device : devices)
                    device->waitUntilDelivered(1s);
            }
        });
        for (int round = 0; round < 60; ++round) {
            const auto slot = std::size_t(round % kDevices);
            current[slot]->requestStop();
            current[slot] = rig.read(devices[slot]);
            all.push_back(current[slot]);
            const auto started = all.back().get();
            QVERIFY(rig.handleUntil([&] { return !rig.reports[started].empty(); }));
        }
        for (const auto& reader : current)
            reader->requestStop();
        QVERIFY(rig.handleUntil([&] {
            return std::all_of(all.begin(), all.end(), [&](const auto& r) { return rig.finished(r.get()); });
        }));
        feeding = false;
        feeder.join();
        for (const auto& device : devices)
            QCOMPARE(device->openHandles(), 0);
        for (const auto& reader : all) {
            const auto& got = rig.reports[reader.get()];
            QVERIFY(std::is_sorted(got.begin(), got.end()));
            QVERIFY(std::adjacent_find(got.begin(), got.end()) == got.end());  // none twice
            QCOMPARE(rig.told->finished[reader.get()], false);
        }
    }
};

QTEST_GUILESS_MAIN(TestDevicePoller)
#include "test_device_poller.moc"
