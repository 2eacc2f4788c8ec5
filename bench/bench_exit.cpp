// How long the program takes to end once its last window has closed, in the worst case it can
// meet: a board that sends nothing (its reader sits in a read) and one that holds a write.
// Prints "closing <ns since the epoch>" as the window closes; the caller stamps the exit.
#include "core/virtual_backend.h"
#include "ui/main/U_Vantrel16.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace {

struct Quiet final : board::MessageSink {
    void showMessage(const QString&) override {}
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Quiet quiet;
    TVantrel_16 window(quiet);
    auto owned = std::make_unique<hid::VirtualBackend>();
    const auto silent = owned->plug({0x0838, 0x0538, "Vantrel 16", "SILENT", {65, 65, 0}, {}});
    const auto stalled = owned->plug({0x0838, 0x0538, "Vantrel 16", "STALLED", {65, 65, 0}, {}});
    stalled->setWritesStall(true);
    window.HidCtl->addBackend(std::move(owned));
    window.show();
    QObject::connect(&window.link(), &board::DeviceLink::entriesChanged, &window, [&] {
        window.link().select(1);
        SendCommand(2, 0, 1);  // held by the board for good
        QTimer::singleShot(300, &window, [&] {  // the readers are inside their reads by now
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            std::printf("closing %lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            std::fflush(stdout);
            window.close();
        });
    });
    return QApplication::exec();
}
