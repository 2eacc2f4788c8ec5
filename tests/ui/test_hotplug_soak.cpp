// Thousands of plugs and unplugs of boards and other devices in random order while a producer
// thread streams status reports into every device and the user clicks: the program must stay
// up, keep its list and selection by the rules after every rebuild, and every command that
// reports success must reach the selected device byte for byte.
#include "tests/support/window_rig.h"


#include <atomic>
#include <mutex>
#include <random>
#include <thread>

using namespace testing;

namespace {

#ifdef _WIN32
// Under Wine a cycle costs about four times what it costs on Linux (every device opened starts
// its reader and writer as Windows threads): a fifth of the cycles keeps the run near twenty
// seconds, far from Qt Test's limit on a busy machine. The Linux runs do all of them.
constexpr int kDefaultCycles = 2000;
#else
constexpr int kDefaultCycles = 10000;
#endif
constexpr std::size_t kMostDevices = 8;
#ifdef _WIN32
// Windows sleeps in whole milliseconds: a shorter sleep returns at once, and the producer would spin.
constexpr auto kProducerPace = std::chrono::milliseconds(1);
#else
// Roughly 10,000 reports per device per second.
constexpr auto kProducerPace = std::chrono::microseconds(100);
#endif

// Streams random status reports into whatever devices are plugged in.
class Producer {
public:
    explicit Producer(std::uint32_t seed) : rng_(seed), thread_([this] { run(); }) {}
    ~Producer()
    {
        stop_ = true;
        thread_.join();
    }
    void setDevices(std::vector<std::shared_ptr<hid::VirtualDevice>> devices)
    {
        std::lock_guard lock(mutex_);
        devices_ = std::move(devices);
    }
    long sent() const { return sent_; }

private:
    void run()
    {
        while (!stop_) {
            std::vector<std::shared_ptr<hid::VirtualDevice>> targets;
            {
                std::lock_guard lock(mutex_);
                targets = devices_;
            }
            for (const auto& device : targets) {
                Bytes report(1 + rng_() % 8);
                for (auto& b : report)
                    b = static_cast<std::uint8_t>(rng_());
                device->queueReport(std::move(report));
                ++sent_;
            }
            std::this_thread::sleep_for(kProducerPace);
        }
    }

    std::mt19937 rng_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<hid::VirtualDevice>> devices_;
    std::atomic<bool> stop_{false};
    std::atomic<long> sent_{0};
    std::thread thread_;
};

QString expectedText(const hid::VirtualDevice& device)
{
    return QString::fromStdString(board::entryText(device.info()));
}

int expectedSelection(const QStringList& texts)
{
    for (const auto wanted : {board::kBoardIdText, board::kBoardProductString}) {
        for (int i = 0; i < texts.size(); ++i) {
            if (texts[i].compare(QLatin1String(wanted.data(), qsizetype(wanted.size())), Qt::CaseInsensitive) == 0)
                return i;
        }
    }
    return -1;
}

}  // namespace

class TestHotplugSoak : public QObject {
    Q_OBJECT
private slots:
    void soak()
    {
        const std::uint32_t seed = qEnvironmentVariableIsSet("VANTREL_SOAK_SEED")
                                       ? qEnvironmentVariable("VANTREL_SOAK_SEED").toUInt()
                                       : 20261215u;
        const int cycles = qEnvironmentVariableIsSet("VANTREL_SOAK_CYCLES")
                               ? qEnvironmentVariableIntValue("VANTREL_SOAK_CYCLES")
                               : kDefaultCycles;
        qInfo("soak seed %u (set VANTREL_SOAK_SEED to replay another), %d cycles", seed, cycles);
        std::mt19937 rng(seed);
        const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };

        WindowRig rig;
        auto& controller = *rig.window->HidCtl;
        Producer producer(seed + 1);
        const hid::VirtualDevice::Identity kinds[] = {
            theBoard(), device(""), device("VANTREL 16"), device("Mouse", 0x046D, 0xC077),
            device("", 0x1A2B, 0x00CF), device("Short", 0x0838, 0x0538, 2), device("Wide", 0x1111, 0x2222, 4096),
        };

        int rebuilds = 0;
        int commandsChecked = 0;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            const auto& present = rig.backend->devices();
            switch (pick(6)) {
            case 0:
            case 1:
                if (present.size() < kMostDevices)
                    rig.backend->plug(kinds[pick(std::size(kinds))]);
                break;
            case 2:
                if (!present.empty())
                    rig.backend->unplug(present[pick(present.size())]);
                break;
            case 3:
                QTest::mouseClick(rig.outBtn(1 + int(pick(16))), Qt::LeftButton);
                break;
            case 4: {
                if (rig.list()->count() > 0)
                    rig.list()->setCurrentRow(int(pick(std::size_t(rig.list()->count()))));
                break;
            }
            case 5: {
                const auto code = static_cast<std::uint8_t>(2 + pick(6));
                const auto p1 = static_cast<std::uint8_t>(rng());
                const auto p2 = static_cast<std::uint8_t>(rng());
                hid::HidDevice* target = rig.window->link().selectedDevice();
                if (SendCommand(code, p1, p2)) {
                    QVERIFY(target);
                    const auto it = std::find_if(present.begin(), present.end(),
                                                 [&](const auto& d) { return QString::fromStdString(d->path()) == target->path(); });
                    QVERIFY(it != present.end());
                    const auto writes = rig.writes(**it);
                    Bytes expected(target->outputReportLength(), 0);
                    expected[0] = code;
                    expected[1] = p1;
                    expected[2] = p2;
                    QCOMPARE(writes.back(), expected);
                    ++commandsChecked;
                }
                break;
            }
            }
            producer.setDevices(rig.backend->devices());
            const auto before = rig.rebuilds->count();
            controller.scan();  // what the hot-plug notification would do, without its delay
            QCoreApplication::processEvents();
            if (rig.rebuilds->count() == before)
                continue;
            ++rebuilds;
            QStringList texts;
            for (const auto& device : rig.backend->devices())
                texts << expectedText(*device);
            QCOMPARE(rig.entryTexts(), texts);
            QCOMPARE(rig.list()->currentRow(), expectedSelection(texts));
        }
        // Readers and writers of earlier rebuilds wind down: what stays is the reader and the writer
        // of each device checked out now.
        const auto present = rig.backend->devices();
        QTRY_VERIFY(std::all_of(present.begin(), present.end(), [](const auto& d) { return d->openHandles() <= 2; }));
        qInfo("soak: %d cycles, %d rebuilds, %d commands checked byte for byte, %ld reports streamed", cycles,
              rebuilds, commandsChecked, producer.sent());
        QVERIFY(rebuilds > cycles / 4);
        QVERIFY(commandsChecked > cycles / 200);
    }
};

QTEST_MAIN(TestHotplugSoak)
#include "test_hotplug_soak.moc"
