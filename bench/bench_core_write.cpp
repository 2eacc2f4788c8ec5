// The write that board.on(5) makes from Python, made from C++ through the core: a simulated
// board opened as the module opens it, the same command sent in batches. Prints the median time
// per call, which bench_python.py sets beside the Python figure; the difference is what the
// binding costs.
//   bench_core_write [BATCHES CALLS]
#include "core/board_access.h"
#include "sim/simulated_backend.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char* argv[])
{
    const int batches = argc > 2 ? std::atoi(argv[1]) : 200;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 1000;
    sim::SimulatedBackend backend;
    backend.attachBoard();
    auto opened = board::openBoard({&backend}, board::hostName(), nullptr, "");
    if (opened.failure) {
        std::fprintf(stderr, "bench_core_write: %s\n", opened.failure.message.c_str());
        return 1;
    }
    auto& session = *opened.session;
    const auto command = board::switchCommand(5, true);
    session.send(command);  // learns the report length, as the module's first command does

    using Clock = std::chrono::steady_clock;
    std::vector<double> perCall;
    for (int b = 0; b < batches; ++b) {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) {
            if (!session.send(command))
                return 1;
        }
        perCall.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls);
    }
    std::sort(perCall.begin(), perCall.end());
    std::printf("%.1f\n", perCall[perCall.size() / 2]);
    return 0;
}
