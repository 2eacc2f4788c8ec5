// Any report, of any length up to 4,096 bytes, from the selected board into the main window:
// the payload lands in the status buffer (at most its size) and every lamp shows its bit.
#include "core/virtual_backend.h"
#include "ui/main/U_Vantrel16.h"
#include "ui/widgets/user_led.h"

#include <QApplication>

#include <cstdlib>

namespace {

struct Quiet final : board::MessageSink {
    void showMessage(const QString&) override {}
};

// Built once and kept for all inputs. Members are destroyed in reverse order, so the window goes
// before the application it needs and before the sink it was given by reference.
struct World {
    Quiet quiet;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<TVantrel_16> window;
    hid::HidDevice* board = nullptr;
    ui::UserLed* leds[16] = {};

    World()
    {
        // Static because QApplication keeps references to argc and argv for its whole life.
        static int argc = 1;
        static char name[] = "fuzz_status_report";
        static char* argv[] = {name, nullptr};
        // Must come before the application is made, which picks its platform then; offscreen needs
        // no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
        window = std::make_unique<TVantrel_16>(quiet);
        auto backend = std::make_unique<hid::VirtualBackend>();
        backend->plug({0x0838, 0x0538, "Vantrel 16", {}, {65, 65, 0}, {}});
        window->HidCtl->addBackend(std::move(backend));
        // Comes after the board is plugged and the backend added, so that there is a device to
        // find.
        window->HidCtl->scan();
        board = window->link().selectedDevice();
        if (!board)
            std::abort();
        for (int k = 1; k <= 16; ++k)
            leds[k - 1] = window->findChild<ui::UserLed*>(QStringLiteral("InLed%1").arg(k));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    if (size == 0 || size > 4096)
        return 0;
    auto& window = *world.window;
    // A copy, since the buffer keeps its bytes between inputs: those past a short payload must
    // stay as they were.
    const auto before = window.InReport;
    const QByteArrayView payload(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    window.ShowRead(world.board, data[0], payload);

    const std::size_t stored = std::min(size - 1, window.InReport.size());
    if (std::memcmp(window.InReport.data(), data + 1, stored) != 0
        || std::memcmp(window.InReport.data() + stored, before.data() + stored, window.InReport.size() - stored) != 0)
        std::abort();
    for (int k = 1; k <= 16; ++k) {
        // Byte 1 holds lamps 1-8 and byte 0 lamps 9-16: lamp 9 is bit 0 of byte 0.
        const std::uint8_t byte = k <= 8 ? window.InReport[1] : window.InReport[0];
        const bool lit = (byte >> ((k - 1) % 8)) & 1;
        if (world.leds[k - 1]->isActive() != lit)
            std::abort();
    }
    return 0;
}
