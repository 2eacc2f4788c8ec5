// vantrel16ctl: the Vantrel 16 board from scripts. See vantrel16ctl(1).
#include "cli/ctl.h"
#include "core/board_identity.h"
#include "core/hidapi_backend.h"
#include "sim/simulated_backend.h"

#include <cstdlib>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

std::optional<std::string> environment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

}  // namespace

int main(int argc, char* argv[])
{
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    cli::SignalInterrupt interrupt;

    // VANTREL16_SIMULATE=N: N virtual boards in place of the real devices, to try a script
    // without hardware. They live for this one run.
    std::unique_ptr<hid::Backend> backend;
    if (const auto simulate = environment("VANTREL16_SIMULATE")) {
        const auto count = board::parseDecimal(*simulate, 64);
        if (!count) {
            std::cerr << "vantrel16ctl: VANTREL16_SIMULATE must be a number of boards, 0-64\n";
            return cli::kExitUsage;
        }
        auto simulated = std::make_unique<sim::SimulatedBackend>();
        simulated->setKeepsWrites(false);
        for (std::uint64_t i = 0; i < *count; ++i)
            simulated->attachBoard();
        backend = std::move(simulated);
    } else {
        backend = std::make_unique<hid::HidapiBackend>();
    }

    cli::Context context{{backend.get()}, board::hostName(), std::cout, std::cerr, interrupt,
                         isatty(fileno(stdout)) != 0};
    const int status = cli::runCommandLine(arguments, environment("VANTREL16_DEVICE"), context);
    std::cout.flush();
    // A script that gets nothing on a full disk or a closed pipe must not read success.
    if (!std::cout && status == cli::kExitOk) {
        std::cerr << "vantrel16ctl: cannot write the output\n";
        return cli::kExitBoardFailed;
    }
    return status;
}
