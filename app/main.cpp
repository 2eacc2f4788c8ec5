#include "app/parent_console.h"
#include "core/hidapi_backend.h"
#include "sim/simulated_backend.h"
#include "ui/main/U_Vantrel16.h"
#include "ui/widgets/message_box_sink.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QStyleFactory>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace {

struct Options {
    bool simulate = false;
};

// Reads the command line before any window system is touched, so that --help and --version
// work without a display.
Options parseCommandLine(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Управление платой ввода-вывода Vantrel 16."));
    // Our own -h/--help rather than Qt's, which also offers --help-all: that one only works
    // through QCommandLineParser::process(), which needs the application object this runs before.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Показать эту справку и выйти."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Показать версию программы и выйти."));
    parser.addOption(help);
    parser.addOption(version);
    const QCommandLineOption simulate(
        QStringLiteral("simulate"), QStringLiteral("Подключить виртуальную плату в дополнение к настоящим устройствам."));
    parser.addOption(simulate);
    // Qt's own options (-platform, -style, ...) belong to QApplication, which sees them later.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const bool parsed = parser.parse(arguments);
    if (!parsed || parser.isSet(help) || parser.isSet(version))
        app::useParentConsole();
    if (!parsed) {
        static const QStringList qtOptions{QStringLiteral("platform"), QStringLiteral("style"),
                                           QStringLiteral("display"), QStringLiteral("geometry"),
                                           QStringLiteral("qwindowgeometry"), QStringLiteral("reverse")};
        const QStringList unknown = parser.unknownOptionNames();
        const bool onlyQtOptions = !unknown.isEmpty() && std::all_of(unknown.begin(), unknown.end(), [](const QString& name) {
            return qtOptions.contains(name);
        });
        if (!onlyQtOptions) {
            std::fprintf(stderr, "%s\n", qPrintable(parser.errorText()));
            std::exit(2);
        }
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText().replace(QStringLiteral("<executable_name>"), QCoreApplication::applicationName())), stdout);
        std::exit(0);
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        std::exit(0);
    }
    return {parser.isSet(simulate)};
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("vantrel16"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));
    const Options options = parseCommandLine(argc, argv);

    QApplication app(argc, argv);
    // One look on every desktop, close to the classic dialogs the layout was drawn for.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    ui::MessageBoxSink messages;
    TVantrel_16 window(messages);
    window.HidCtl->addBackend(std::make_unique<hid::HidapiBackend>());
    window.HidCtl->watchSystemHotplug();
    if (options.simulate) {
        auto simulated = std::make_unique<sim::SimulatedBackend>();
        simulated->setKeepsWrites(false);
        simulated->attachBoard();
        window.HidCtl->addBackend(std::move(simulated));
    }
    window.show();
    // For the start-up benchmark: say when the window shows a filled device list, and end.
    if (qEnvironmentVariableIsSet("VANTREL_QUIT_WHEN_READY")) {
        QObject::connect(&window.link(), &board::DeviceLink::entriesChanged, &app, [&window] {
            if (window.link().entries().empty())
                return;
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            std::printf("ready %lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        });
    }
    return QApplication::exec();
}
