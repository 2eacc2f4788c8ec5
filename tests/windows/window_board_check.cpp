// The window as Windows builds it, against a board through hidapi's Windows backend: run under
// Wine in the kernel test's VM, where Wine's HID bus reads the uhid board. It waits for the board
// to be listed and chosen, clicks output 5, and waits for input lamp 5 (the board loops its
// outputs back to its inputs). Exit 0 when the lamp lights; the guest script checks that the
// board logged the command. A plain program rather than a Qt Test one, so that it needs no DLL
// beyond those the window ships with.
#include "board/device_link.h"
#include "core/hidapi_backend.h"
#include "ui/main/U_Vantrel16.h"
#include "ui/widgets/power_button.h"
#include "ui/widgets/user_led.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTimer>

#include <cstdio>

namespace {

// Full emulation on a machine that may be busy: the bound only ends a hang.
constexpr qint64 kPatienceMs = 240000;

struct PrintingSink final : board::MessageSink {
    void showMessage(const QString& text) override { std::printf("message: %s\n", qPrintable(text)); }
};

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    PrintingSink messages;
    TVantrel_16 window(messages);
    window.HidCtl->addBackend(std::make_unique<hid::HidapiBackend>());
    window.HidCtl->watchSystemHotplug();
    window.show();

    auto* list = window.findChild<QListWidget*>(QStringLiteral("DevListBox"));
    auto* output5 = window.findChild<ui::PowerButton*>(QStringLiteral("OutBtn5"));
    auto* input5 = window.findChild<ui::UserLed*>(QStringLiteral("InLed5"));
    if (!list || !output5 || !input5) {
        std::printf("FAIL: the window lacks its list, output 5 or input lamp 5\n");
        return 1;
    }
    QElapsedTimer waited;
    waited.start();
    bool clicked = false;
    QTimer step;
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (!clicked && window.link().selectedIndex() >= 0) {
            std::printf("listed and chosen: %s (%lld ms)\n", qPrintable(list->currentItem() ? list->currentItem()->text() : QString()),
                        waited.elapsed());
            output5->click();
            clicked = true;
        } else if (clicked && input5->isActive()) {
            std::printf("PASS: output 5 clicked, input lamp 5 lit (%lld ms)\n", waited.elapsed());
            QApplication::exit(0);
        } else if (waited.elapsed() > kPatienceMs) {
            std::printf("FAIL: %s\n", clicked ? "input lamp 5 never lit" : "the board was never listed and chosen");
            for (int i = 0; i < list->count(); ++i)
                std::printf("  listed: %s\n", qPrintable(list->item(i)->text()));
            QApplication::exit(1);
        }
        std::fflush(stdout);
    });
    step.start(200);
    return QApplication::exec();
}
