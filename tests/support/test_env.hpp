#pragma once
// Test scaffolding: a temporary HOME per test, fake programs first on PATH, and a runner
// for the tavrin-invoke harness.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::testing {

namespace fs = std::filesystem;

/// A fresh temporary folder used as HOME for the test's lifetime; PATH gets a fake-bin
/// folder in front. Both variables are restored afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const fs::path& path() const { return home_; }
    /// The folder put first on PATH for fake programs.
    const fs::path& bin() const { return bin_; }
    /// Writes an executable script `name` into bin() with the given body (a shell script
    /// starting with "#!/bin/sh" is added when the body has no "#!" line).
    fs::path fake_program(const std::string& name, const std::string& body) const;
    /// "Library/Application Support/ai.quorvelhq.tavrin" under this HOME.
    fs::path app_data() const;
    /// The log file under this HOME.
    fs::path log_file() const;

private:
    fs::path root_;
    fs::path home_;
    fs::path bin_;
    std::string old_home_;
    std::string old_path_;
    bool had_home_ = false;
    bool had_path_ = false;
};

/// Sets the process's file mode creation mask for the guard's life; the mask it found comes
/// back when the guard goes, so that no other test runs under this one's.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

/// Records, while it lives, each temporary file that a save writes and its mode at the moment
/// its last byte is written (through the file layer's hook, which it sets and takes down
/// again). One at a time.
class TempFileWrites {
public:
    struct Written {
        fs::path temp;
        unsigned mode = 0;
    };
    TempFileWrites();
    ~TempFileWrites();
    TempFileWrites(const TempFileWrites&) = delete;
    TempFileWrites& operator=(const TempFileWrites&) = delete;
    /// What was recorded since the guard began or since the last take, which it clears.
    std::vector<Written> take();
};

/// What the program logs in this test process from the capture's start on. The log-path
/// slot is set once per process, so every test that logs in its own process shares one log
/// file, made on first use in a folder of its own that lasts as long as the process, and
/// reads only its own part of it. A test that logs in-process makes its capture first, before
/// anything sets the slot to a HOME that goes away with the test.
class LogCapture {
public:
    LogCapture();
    /// What was appended to the log since the capture began.
    std::string text() const;

private:
    fs::path path_;
    uintmax_t start_ = 0;
};

/// One process as /proc/<pid>/stat gives it.
struct ProcessEntry {
    int pid = 0;
    char state = 0;  // 'R', 'S', 'Z', ...
    int parent = 0;
    int group = 0;
};
/// Every process there is now.
std::vector<ProcessEntry> list_processes();
/// The processes of the process group `group` that still run; a zombie that nothing reaps (an
/// orphan under an init that does not reap) has ended.
std::vector<int> running_in_group(int group);
/// Waits until `check` holds, looking every 20 ms; false when it still fails after `limit`.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& check);
/// A fake program's body that runs until it is ended, as a long-running tool does: it starts
/// a grandchild through `sh -c`, writes its own process id (its group's id, when it leads one)
/// to `pid_file` whole, prints a line and waits; with `ignores_term` it ignores SIGTERM.
std::string endless_child(const fs::path& pid_file, bool ignores_term);
/// The process id that such a child wrote, or 0.
int read_pid(const fs::path& pid_file);

/// Writes a file, creating its folders.
void write_file(const fs::path& path, const std::string& content);
/// Reads a whole file ("" when missing).
std::string read_file_text(const fs::path& path);
/// Lays out a usable private Node.js runtime in `node_dir`: a node of over 1,000,000 bytes
/// and npm's npx-cli.js.
void write_usable_runtime(const fs::path& node_dir);
/// Succeeds when each part occurs in `text` after the one before it; a failure names the
/// first part not found and shows the text.
::testing::AssertionResult appears_in_order(const std::string& text, const std::vector<std::string>& parts);

struct InvokeResult {
    int exit_code = -1;
    std::string stdout_text;
    std::string stderr_text;
    /// The JSON after "ok " or "err " on the stdout line.
    std::string payload() const;
};

/// The user id (and group id) of the unprivileged user "nobody".
inline constexpr unsigned kNobody = 65534;
/// Runs in the child before the program starts (`start_invoke`'s `in_child`): the program
/// runs as nobody, with no groups; exit 77 tells that nobody cannot reach the program.
void as_nobody();
/// Everything in `home`, and `home` itself, becomes nobody's.
void hand_home_to_nobody(const TempHome& home);

/// A tavrin-invoke run that goes on in the background.
class RunningInvoke {
  public:
    RunningInvoke(int pid, int out_fd, int err_fd, std::string out_name, std::string err_name);
    ~RunningInvoke();
    RunningInvoke(const RunningInvoke&) = delete;
    RunningInvoke& operator=(const RunningInvoke&) = delete;

    int pid() const { return pid_; }
    /// Waits for the program to end; nothing when it still runs after `limit` (it is then
    /// killed when this goes away).
    std::optional<InvokeResult> wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);

  private:
    int pid_;
    int out_fd_;
    int err_fd_;
    std::string out_name_;
    std::string err_name_;
};

/// Starts tavrin-invoke with these arguments and the current environment (HOME, PATH).
/// `in_child` runs in the child process just before the program starts (to drop the
/// environment or change the user, say).
std::unique_ptr<RunningInvoke> start_invoke(const std::vector<std::string>& args,
                                            const std::function<void()>& in_child = {});
/// Runs tavrin-invoke to its end, as start_invoke starts it.
InvokeResult run_invoke(const std::vector<std::string>& args,
                        const std::function<void()>& in_child = {});

}  // namespace tavrin::testing
