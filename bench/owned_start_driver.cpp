// Times starts of `true` through run_process: owned with a time limit, and not owned (the
// reference, in the same process); prints the best of ROUNDS per kind, per start.
//   owned_start_driver STARTS ROUNDS
#include <chrono>
#include <cstdio>
#include <string>

#include "support/process.hpp"

namespace {

double best_ms_per_start(int starts, int rounds, bool owned) {
    tavrin::ProcessOptions options;
    options.life.owned = owned;
    if (owned) options.life.time_limit = std::chrono::seconds(60);
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < starts; ++i) {
            auto output = tavrin::run_process("true", {}, options);
            if (!output || output->code != 0) {
                std::fprintf(stderr, "a start failed: %s\n",
                             output ? "exit code" : output.error().c_str());
                return -1;
            }
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count() /
            starts;
        if (round == 0 || ms < best) best = ms;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int starts = argc > 1 ? std::stoi(argv[1]) : 300;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
    tavrin::start_child_watcher();
    const double plain = best_ms_per_start(starts, rounds, false);
    const double owned = best_ms_per_start(starts, rounds, true);
    if (plain <= 0 || owned <= 0) return 1;
    std::printf("%d starts, best of %d: owned with a time limit %.3f ms a start, not owned %.3f ms"
                "  ratio (owned / not owned): %.3f\n",
                starts, rounds, owned, plain, owned / plain);
    return 0;
}
