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
//   process_owner quick COUNT PROGRAM
// Runs PROGRAM (one that ends at once) COUNT times as owned children, from 4 threads, prints
// "ran COUNT" and ends as a program ends.
//   process_owner storm THREADS PID_FILE PROGRAM QUICK QUIET_FILE WARN_FILE
// Runs PROGRAM as an owned child, and on each of THREADS threads runs QUICK as owned children
// one after the other until QUIET_FILE exists; then waits to be killed. Each warning of the
// child watcher is appended to WARN_FILE as a line as soon as it comes.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/fs.hpp"
#include "support/process.hpp"

namespace {

std::mutex print_lock;
const char* warn_file = nullptr;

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

// Runs `program` owned, `count` times one after the other.
void run_quick(const std::string& program, int count) {
    for (int i = 0; i < count; ++i) (void)tavrin::run_process(program, {});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "quick") {
        const int count = std::stoi(argv[2]);
        std::vector<std::thread> runs;
        for (int i = 0; i < 4; ++i) runs.emplace_back(run_quick, std::string(argv[3]), count / 4 + (i < count % 4));
        for (std::thread& run : runs) run.join();
        print("ran " + std::to_string(count));
        return 0;
    }
    if (argc == 8 && std::string(argv[1]) == "storm") {
        warn_file = argv[7];
        tavrin::set_support_warning_sink([](std::string_view text) {
            std::lock_guard lock(print_lock);
            if (std::FILE* file = std::fopen(warn_file, "a")) {
                std::fprintf(file, "%.*s\n", static_cast<int>(text.size()), text.data());
                std::fclose(file);
            }
        });
        std::thread(run_owned, std::string(argv[4]), "storm", 0).detach();
        while (!std::filesystem::exists(argv[3])) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string quick = argv[5];
        const std::filesystem::path quiet = argv[6];
        for (int i = 0; i < std::stoi(argv[2]); ++i) {
            std::thread([quick, quiet] {
                while (!std::filesystem::exists(quiet)) run_quick(quick, 1);
            }).detach();
        }
        for (;;) ::pause();
    }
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
