// process_owner: stands in for the program at the level of support/process.
//   process_owner stop|die PID_FILE PROGRAM [PID_FILE PROGRAM]...
//   process_owner once SECONDS PROGRAM
// Runs each PROGRAM as an owned child, on a thread of its own, and waits until each has
// written its PID_FILE. Then "die" ends this process by SIGKILL, leaving the children to their
// watchers; "stop" calls stop_owned_children, then runs the first PROGRAM once more. Each
// on_stopped call prints "stopped N" (N the child's place, "late" for the run after the stop),
// and each run's end "ended N CODE" (or the error of a start that failed).
// "once" runs PROGRAM on the main thread, with a time limit of SECONDS unless 0, prints
// "ended once CODE", and then ends by SIGKILL.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace {

std::mutex print_lock;

void print(const std::string& line) {
    std::lock_guard lock(print_lock);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void run_owned(const std::string& program, const std::string& place, int limit = 0) {
    tavrin::ProcessOptions options;
    options.life.on_stopped = [place] { print("stopped " + place); };
    if (limit > 0) options.life.time_limit = std::chrono::seconds(limit);
    auto output = tavrin::run_process(program, {}, options);
    print("ended " + place + " " + (output ? std::to_string(output->code) : output.error()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "once") {
        run_owned(argv[3], "once", std::stoi(argv[2]));
        ::raise(SIGKILL);
    }
    if (argc < 4 || argc % 2 != 0) {
        std::fputs("usage: process_owner stop|die PID_FILE PROGRAM [PID_FILE PROGRAM]...\n", stderr);
        return 64;
    }
    const std::string action = argv[1];
    std::vector<std::thread> runs;
    for (int i = 2; i < argc; i += 2) {
        runs.emplace_back(run_owned, std::string(argv[i + 1]), std::to_string(i / 2), 0);
    }
    for (int i = 2; i < argc; i += 2) {
        while (!std::filesystem::exists(argv[i])) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (action == "die") ::raise(SIGKILL);
    tavrin::stop_owned_children();
    for (std::thread& run : runs) run.join();
    run_owned(argv[3], "late");
    return 0;
}
