#include "hid/hidapi_backend.h"
#include "ui/main/U_Vantrel16.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QStyleFactory>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vantrel16"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vantrel 16"));
    QApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));
    // One look on every desktop, close to the classic dialogs the layout was drawn for.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Управление платой ввода-вывода Vantrel 16"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);

    TVantrel_16 window;
    window.HidCtl->addBackend(std::make_unique<hid::HidapiBackend>());
    window.HidCtl->watchSystemHotplug();
    window.show();
    return QApplication::exec();
}
