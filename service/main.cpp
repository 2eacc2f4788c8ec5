// vantrel16d: every Vantrel 16 board on this machine on an MQTT broker (with Home Assistant
// discovery) and behind an HTTP API with a web panel. See vantrel16d(8) and vantrel16d.conf(5).
#include "core/command_text.h"
#include "core/hidapi_backend.h"
#include "service/hub/log.h"
#include "service/service.h"
#include "service/stop_signals.h"
#include "service/systemd_notifier.h"
#include "sim/simulated_backend.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <optional>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kDefaultConfig[] = "/etc/vantrel16/vantrel16d.conf";
constexpr char kDefaultStateDirectory[] = "/var/lib/vantrel16";
constexpr char kUsage[] =
    "usage: vantrel16d [--config FILE] [--simulate N] [--help] [--version]\n"
    "\n"
    "Bridges every Vantrel 16 board on this machine to an MQTT broker (with Home Assistant\n"
    "discovery) and serves an HTTP API and a web panel.\n"
    "\n"
    "  --config FILE   the configuration (default /etc/vantrel16/vantrel16d.conf)\n"
    "  --simulate N    attach N virtual boards (serials SIM0001, ...) beside the real ones;\n"
    "                  SIGUSR1 unplugs the last of them, the next SIGUSR1 plugs it back\n"
    "  --help          print this and exit\n"
    "  --version       print the version and exit\n";

// configGiven records whether the path came from the command line, because loadConfig is told when
// it is only the default.
struct Options {
    std::string config = kDefaultConfig;
    bool configGiven = false;
    int simulate = 0;
};

// Carries SIGUSR1 from the signal handler into the event loop: the handler writes to [1], a socket
// notifier reads from [0]. It is global because a signal handler receives no context.
int plugPipe[2] = {-1, -1};

// Only write() is called here, since little else is allowed inside a signal handler. The result is
// dropped on purpose: when the pipe is full the byte is lost, which is better than blocking.
void onPlugSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(plugPipe[1], &byte, 1);
}

// Returns an empty string when the default directory cannot be written, after a warning, so the
// service still starts.
std::string stateDirectory()
{
    // systemd's StateDirectory= says where; it may list several, the first is ours.
    if (const char* given = std::getenv("STATE_DIRECTORY"); given && *given) {
        const std::string all = given;
        // "/a:/b" gives "/a"; without a colon, find() returns npos and the whole text is kept.
        return all.substr(0, all.find(':'));
    }
    ::mkdir(kDefaultStateDirectory, 0755);
    // This test settles the outcome of mkdir too, whose result is ignored because the directory
    // normally exists already.
    if (::access(kDefaultStateDirectory, W_OK) != 0) {
        service::log::warning(std::string("cannot write to ") + kDefaultStateDirectory
                              + ": outputs to restore and input counters are not kept across restarts");
        return {};
    }
    return kDefaultStateDirectory;
}

}  // namespace

// Exit status 2 means bad arguments, configuration or secrets; 1 means that startup failed after
// those were read.
int main(int argc, char* argv[])
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("vantrel16d %s\n", VANTREL_VERSION);
            return 0;
        }
        // An option in last place has no value, fails this test and reaches the error below.
        if ((arg == "--config" || arg == "--simulate") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--config") {
                options.config = value;
                options.configGiven = true;
            } else {
                const auto count = board::parseDecimal(value, 64);
                if (!count) {
                    std::fprintf(stderr, "vantrel16d: --simulate takes a number of boards, 0-64\n");
                    return 2;
                }
                options.simulate = static_cast<int>(*count);
            }
            continue;
        }
        if (arg == "--config" || arg == "--simulate")
            std::fprintf(stderr, "vantrel16d: %s needs a value\n%s", arg.c_str(), kUsage);
        else
            std::fprintf(stderr, "vantrel16d: unknown argument '%s'\n%s", arg.c_str(), kUsage);
        return 2;
    }

    // Configuration and secrets are read before any Qt object exists, so a mistake in them ends
    // the program before a board or broker is touched.
    const auto loaded = service::loadConfig(options.config, !options.configGiven);
    if (!loaded.config) {
        service::log::error("configuration: " + loaded.error);
        return 2;
    }
    const service::Config config = *loaded.config;

    service::Secrets secrets;
    if (const auto failure = service::readSecrets(config, secrets)) {
        service::log::error(failure.message);
        return 2;
    }

    // Has to exist before the notifiers below, which need its event loop, and being declared first
    // it outlives them.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantrel16d"));

    // SIGTERM (systemd's stop) and Ctrl-C end the service through the event loop.
    service::StopSignals stopSignals;
    if (!stopSignals.watching())
        return 1;
    ::signal(SIGPIPE, SIG_IGN);  // a peer that leaves mid-write is an error to handle, not a reason to die

    service::Service vantrel16d(config, secrets, stateDirectory());
    vantrel16d.controller().addBackend(std::make_unique<hid::HidapiBackend>());
    vantrel16d.controller().watchSystemHotplug();
    // Virtual boards, and a way to try hot-plug with them: SIGUSR1 unplugs the last one, the
    // next plugs it back in (same serial, same path).
    sim::SimulatedBackend* simulated = nullptr;
    // Holds a value exactly while a board is unplugged, which decides what the next signal does.
    std::optional<std::pair<std::string, std::string>> unplugged;  // serial and path
    // Declared outside the block so that the notifier lives as long as the event loop runs.
    std::unique_ptr<QSocketNotifier> plugNotifier;
    if (options.simulate > 0) {
        auto owned = std::make_unique<sim::SimulatedBackend>();
        // The controller takes ownership below, so this plain pointer is kept for the signal
        // callback.
        simulated = owned.get();
        simulated->setKeepsWrites(false);  // it may run for months
        for (int i = 0; i < options.simulate; ++i)
            simulated->attachBoard();
        vantrel16d.controller().addBackend(std::move(owned));
        if (::pipe(plugPipe) == 0) {
            ::fcntl(plugPipe[1], F_SETFL, O_NONBLOCK);
            struct sigaction plug {};
            plug.sa_handler = onPlugSignal;
            sigemptyset(&plug.sa_mask);
            ::sigaction(SIGUSR1, &plug, nullptr);
            plugNotifier = std::make_unique<QSocketNotifier>(plugPipe[0], QSocketNotifier::Read);
            QObject::connect(plugNotifier.get(), &QSocketNotifier::activated, &app, [&] {
                char byte;
                // Each byte is one toggle, so two waiting bytes unplug the last board and plug it
                // back. The read end is made non-blocking further down; otherwise this loop would
                // hang the event loop once the pipe is empty.
                while (::read(plugPipe[0], &byte, 1) == 1) {
                    if (unplugged) {
                        // The pair holds serial then path, while attachBoard takes the path first.
                        simulated->attachBoard(unplugged->second, unplugged->first);
                        unplugged.reset();
                    } else if (const auto boards = simulated->boards(); !boards.empty()) {
                        const auto& info = boards.back()->device()->info();
                        // The strings are copied before detachBoard, because info is a reference
                        // reached through the board being removed.
                        unplugged = std::pair{info.serialNumber, info.path};
                        simulated->detachBoard(*boards.back());
                    }
                }
            });
            ::fcntl(plugPipe[0], F_SETFL, O_NONBLOCK);
        }
    }
    service::SystemdNotifier systemd;
    // On failure the program leaves before ready(), so systemd is never told that the service is
    // up.
    if (const auto failure = vantrel16d.start()) {
        service::log::error(failure.message);
        return 1;
    }
    // The boards present are checked out now rather than at the loop's first turn, so that
    // "ready" means they are bridged.
    vantrel16d.controller().scan();
    systemd.ready();

    // Makes a second stop signal harmless: stop() is called once, however many arrive.
    bool stopping = false;
    QObject::connect(&stopSignals, &service::StopSignals::received, &app, [&] {
        if (stopping)
            return;
        stopping = true;
        service::log::info("stopping");
        systemd.stopping();
        // The event loop keeps running until stop() calls back, so quitting waits for the shutdown
        // work that needs it.
        vantrel16d.stop([] { QCoreApplication::quit(); });
    });
    service::log::info(std::string("vantrel16d ") + VANTREL_VERSION + " started");
    return QCoreApplication::exec();
}
