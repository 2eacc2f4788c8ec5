// vantrel16-board: the virtual board as a real HID device through the kernel's uhid driver, so
// that the program (and anything else) finds it under /dev/hidraw* like a board on USB.
//
//   vantrel16-board [--no-product-string] [--log FILE]
//
// Needs write access to /dev/uhid (root, or a udev rule for it). Ctrl-C or SIGTERM removes the
// device again.
#include "sim/board_model.h"

#include <linux/uhid.h>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>

namespace {

constexpr char kUsage[] =
    "usage: vantrel16-board [--no-product-string] [--log FILE]\n"
    "Creates a virtual Vantrel 16 board (vendor 0838, product 0538) through /dev/uhid.\n"
    "  --no-product-string  report no product string (the board is then known by its IDs)\n"
    "  --log FILE           append every output report received to FILE, one line each\n";

// The driver takes one whole event per write, so a short write counts as a failure too.
bool send(int fd, const uhid_event& event)
{
    const ssize_t n = write(fd, &event, sizeof event);
    if (n != static_cast<ssize_t>(sizeof event)) {
        std::fprintf(stderr, "vantrel16-board: writing to /dev/uhid failed: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

// The event carries its own size: 65 bytes here, the report ID first.
bool sendStatus(int fd, const sim::BoardModel& model)
{
    uhid_event event{};
    event.type = UHID_INPUT2;
    const auto report = model.statusReport();
    event.u.input2.size = static_cast<__u16>(report.size());
    std::memcpy(event.u.input2.data, report.data(), report.size());
    return send(fd, event);
}

bool create(int fd, bool withProductString)
{
    // Zeroed, so fields not set below stay empty; without the product string the name is simply
    // left blank.
    uhid_event event{};
    event.type = UHID_CREATE2;
    auto& req = event.u.create2;
    if (withProductString)
        std::snprintf(reinterpret_cast<char*>(req.name), sizeof req.name, "%s", "Vantrel 16");
    std::snprintf(reinterpret_cast<char*>(req.phys), sizeof req.phys, "%s", "vantrel16-board");
    std::snprintf(reinterpret_cast<char*>(req.uniq), sizeof req.uniq, "%s", "UHID-0001");
    const auto descriptor = sim::boardReportDescriptor();
    req.rd_size = static_cast<__u16>(descriptor.size());
    std::memcpy(req.rd_data, descriptor.data(), descriptor.size());
    req.bus = 0x03;  // USB
    // The same IDs that SimulatedBackend::boardIdentity() gives its boards.
    req.vendor = 0x0838;
    req.product = 0x0538;
    return send(fd, event);
}

// Switching on output 5 with a three-byte report is logged as "02 00 10". Each line is flushed, so
// the file can be followed while the tool runs and is complete up to the last report if it is
// killed.
void logReport(std::FILE* log, const std::uint8_t* data, std::size_t size)
{
    if (!log)
        return;
    for (std::size_t i = 0; i < size; ++i)
        std::fprintf(log, i == 0 ? "%02x" : " %02x", data[i]);
    std::fputc('\n', log);
    std::fflush(log);
}

// Answers one event from the kernel. Returns false when the device cannot go on.
bool handle(int fd, const uhid_event& event, sim::BoardModel& model, std::FILE* log)
{
    switch (event.type) {
    case UHID_OUTPUT: {
        const auto& out = event.u.output;
        // The size comes with the event; it is capped at the array so that neither the log nor the
        // model reads past it.
        const std::size_t size = std::min<std::size_t>(out.size, sizeof out.data);
        logReport(log, out.data, size);
        // False from apply() means that the outputs are unchanged, not that something failed: a
        // timer command, for instance, is taken without an immediate status.
        if (model.apply({out.data, size}))
            return sendStatus(fd, model);
        return true;
    }
    // The answer is the current status report, whichever report was asked for. The ID is copied
    // from the request so that the kernel can match the two.
    case UHID_GET_REPORT: {
        uhid_event reply{};
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply.id = event.u.get_report.id;
        const auto report = model.statusReport();
        reply.u.get_report_reply.size = static_cast<__u16>(report.size());
        std::memcpy(reply.u.get_report_reply.data, report.data(), report.size());
        return send(fd, reply);
    }
    case UHID_SET_REPORT: {
        const auto& in = event.u.set_report;
        const std::size_t size = std::min<std::size_t>(in.size, sizeof in.data);
        logReport(log, in.data, size);
        // The result is ignored because a status follows in any case. The reply goes first, as the
        // requester is waiting for it.
        model.apply({in.data, size});
        uhid_event reply{};
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = in.id;
        return send(fd, reply) && sendStatus(fd, model);
    }
    default:
        return true;  // start, stop, open, close: nothing to do
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    bool withProductString = true;
    std::FILE* log = nullptr;
    // A `--log` that comes last has no file name after it, fails the `i + 1 < argc` test and ends
    // in the usage text with exit code 2. Asking for help exits with 0.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-product-string") {
            withProductString = false;
        } else if (arg == "--log" && i + 1 < argc) {
            log = std::fopen(argv[++i], "a");
            if (!log) {
                std::fprintf(stderr, "vantrel16-board: cannot open %s: %s\n", argv[i], std::strerror(errno));
                return 1;
            }
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }

    // Ctrl-C and SIGTERM are read from a descriptor so that the device is always destroyed; if
    // that cannot be set up they must stay deliverable, or the tool could not be stopped.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        std::fprintf(stderr, "vantrel16-board: cannot watch for stop signals: %s\n", std::strerror(errno));
        return 1;
    }
    // The signals must be blocked for the descriptor to receive them; otherwise their default
    // action would end the process before the device is removed.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

    const int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr,
                     "vantrel16-board: cannot open /dev/uhid: %s\n"
                     "Run it as root, or give your user access to /dev/uhid with a udev rule, and make sure\n"
                     "the uhid kernel module is loaded (modprobe uhid).\n",
                     std::strerror(errno));
        return 1;
    }

    if (!create(fd, withProductString))
        return 1;
    std::printf("vantrel16-board: created (vendor 0838, product 0538%s)\n",
                withProductString ? ", \"Vantrel 16\"" : ", no product string");
    // Into a pipe, stdout is fully buffered; without the flush a script waiting for this line
    // would not see it while the tool runs.
    std::fflush(stdout);

    sim::BoardModel model;
    pollfd watched[2] = {{fd, POLLIN, 0}, {signals, POLLIN, 0}};
    int status = 0;
    for (;;) {
        // The timeout doubles as the heartbeat: 100 ms without an event returns 0, and the status
        // is sent below.
        const int ready = poll(watched, 2, sim::kStatusIntervalMs);
        if (ready < 0 && errno != EINTR) {
            status = 1;
            break;
        }
        // Tested before the device's events, so a steady stream of reports cannot hold up a stop.
        if (watched[1].revents & POLLIN)
            break;  // asked to stop
        if (ready == 0) {
            if (!sendStatus(fd, model)) {
                status = 1;
                break;
            }
            continue;
        }
        if (watched[0].revents & POLLIN) {
            uhid_event event{};
            // Each read takes one event. If more are queued, the next poll() returns at once.
            if (read(fd, &event, sizeof event) <= 0 || !handle(fd, event, model, log)) {
                status = 1;
                break;
            }
        }
    }

    // Requested stops and failures both leave the loop for this point, so the device is removed
    // either way; `status` keeps them apart, 0 for a stop and 1 for a failure. The result of the
    // send is not needed, since closing the descriptor also removes the device.
    uhid_event destroy{};
    destroy.type = UHID_DESTROY;
    send(fd, destroy);
    close(fd);
    if (log)
        std::fclose(log);
    std::printf("vantrel16-board: removed\n");
    return status;
}
