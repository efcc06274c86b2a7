/*
 * Holds the helpers shared by the tests. TempHome swaps HOME and PATH for a temporary tree and
 * restores both when it goes. TempFileWrites and LogCapture hook the program's file and log layers
 * inside the test process, and the /proc readers and `within` let tests watch processes over time.
 * start_invoke forks and runs tavrin-invoke with its output sent to temporary files, which
 * RunningInvoke reads back once the child has been reaped.
 */
#include "support/test_env.hpp"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "lib/log.hpp"
#include "support/fs.hpp"

namespace tavrin::testing {

TempHome::TempHome() {
    std::string pattern = (fs::temp_directory_path() / "tavrin-test-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in the buffer itself, which is why the pattern is passed as
    // writable data.
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = made;
    home_ = root_ / "home";
    bin_ = root_ / "bin";
    fs::create_directories(home_);
    fs::create_directories(bin_);
    if (const char* value = std::getenv("HOME")) {
        had_home_ = true;
        old_home_ = value;
    }
    if (const char* value = std::getenv("PATH")) {
        had_path_ = true;
        old_path_ = value;
    }
    setenv("HOME", home_.c_str(), 1);
    // bin_ comes first so that fake programs shadow real ones. When PATH was unset,
    // "/usr/bin:/bin" follows it instead.
    std::string path = bin_.string() + ":" + (had_path_ ? old_path_ : "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
}

TempHome::~TempHome() {
    if (had_home_) setenv("HOME", old_home_.c_str(), 1); else unsetenv("HOME");
    if (had_path_) setenv("PATH", old_path_.c_str(), 1); else unsetenv("PATH");
    std::error_code ignored;
    // Make everything removable again before deleting the tree.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Tests may strip owner permissions, and remove_all cannot empty a folder it cannot write
        // to or enter. Symlinks are skipped so that their targets are not changed. Errors are
        // ignored so the destructor never throws.
        if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root_, ignored);
}

fs::path TempHome::fake_program(const std::string& name, const std::string& body) const {
    fs::path path = bin_ / name;
    // rfind at position 0 is a prefix test. For example, "echo hi" becomes "#!/bin/sh\necho hi",
    // while a body that starts with "#!" is kept as it is.
    std::string text = body.rfind("#!", 0) == 0 ? body : "#!/bin/sh\n" + body;
    write_file(path, text);
    ::chmod(path.c_str(), 0755);
    return path;
}

fs::path TempHome::app_data() const {
    return home_ / "Library/Application Support/ai.quorvelhq.tavrin";
}

fs::path TempHome::log_file() const {
    return home_ / "Library/Application Support/QuorvelTavrin/logs/tavrin.log";
}

namespace {

// The folder of this process's log, removed when the process ends.
struct ProcessLogFolder {
    fs::path path;
    // mkdtemp fills in the pattern, which then becomes the folder's path.
    ProcessLogFolder() {
        std::string pattern = (fs::temp_directory_path() / "tavrin-test-log-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~ProcessLogFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// What the live TempFileWrites has recorded; null while there is none.
std::mutex temp_writes_lock;
// Set and cleared only under temp_writes_lock.
std::vector<TempFileWrites::Written>* temp_writes = nullptr;

// Stats the file before taking the lock. Masking with 07777 keeps the permission and special bits
// and drops the file type, and a failed stat records mode 0.
void record_temp_write(const fs::path& temp) {
    struct stat info {};
    const unsigned mode = ::stat(temp.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    std::lock_guard lock(temp_writes_lock);
    if (temp_writes != nullptr) temp_writes->push_back({temp, mode});
}

}  // namespace

// The vector exists before the hook is installed, and a second live instance throws instead of
// sharing it.
TempFileWrites::TempFileWrites() {
    {
        std::lock_guard lock(temp_writes_lock);
        if (temp_writes != nullptr) throw std::logic_error("a TempFileWrites is already live");
        temp_writes = new std::vector<Written>;
    }
    set_temp_file_written_hook(record_temp_write);
}

TempFileWrites::~TempFileWrites() {
    // The hook is removed first. Resetting the pointer under the lock means a callback already in
    // flight finds null rather than a deleted vector.
    set_temp_file_written_hook(nullptr);
    std::lock_guard lock(temp_writes_lock);
    delete std::exchange(temp_writes, nullptr);
}

std::vector<TempFileWrites::Written> TempFileWrites::take() {
    std::lock_guard lock(temp_writes_lock);
    // Hands over everything recorded so far and leaves an empty vector in its place.
    return std::exchange(*temp_writes, {});
}

LogCapture::LogCapture() {
    // Static, so one folder per process is made by the first capture and removed when the process
    // ends.
    static ProcessLogFolder folder;
    set_log_path(folder.path / "tavrin.log");
    path_ = *log_path();
    std::error_code missing;
    // The log's current size is the offset where this capture's text begins. A missing file counts
    // as 0.
    start_ = fs::file_size(path_, missing);
    if (missing) start_ = 0;
}

std::string LogCapture::text() const {
    const std::string all = read_file_text(path_);
    // When the log is no shorter than the starting offset, this gives "".
    return all.size() > start_ ? all.substr(start_) : "";
}

std::vector<ProcessEntry> list_processes() {
    std::vector<ProcessEntry> processes;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit entries under /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string text = read_file_text(entry.path() / "stat");
        // After the command's closing parenthesis: state, parent, process group.
        size_t close = text.rfind(')');
        // A process that ended between listing and reading yields "", which has no ')', so it is
        // skipped. rfind finds the last ')', which also copes with names that contain ')'.
        if (close == std::string::npos) continue;
        ProcessEntry process;
        process.pid = std::stoi(name);
        // The first three fields after the name are the state, the parent id and the process group
        // id.
        std::istringstream(text.substr(close + 1)) >> process.state >> process.parent >>
            process.group;
        processes.push_back(process);
    }
    return processes;
}

std::vector<int> running_in_group(int group) {
    std::vector<int> members;
    for (const ProcessEntry& process : list_processes()) {
        // Zombies are counted as ended.
        if (process.group == group && process.state != 'Z') members.push_back(process.pid);
    }
    return members;
}

bool within(std::chrono::milliseconds limit, const std::function<bool()>& check) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // `check` always runs at least once, so a limit of 0 still gives it one try.
        usleep(20'000);
    }
    return true;
}

// The pid is written to a ".part" file and then renamed, so a reader sees either no file or the
// whole id. `wait` keeps the script alive for as long as its background child lives.
std::string endless_child(const fs::path& pid_file, bool ignores_term) {
    return std::string(ignores_term ? "trap '' TERM\n" : "") +
           "sh -c 'sleep 300; :' </dev/null >/dev/null 2>&1 &\n" + "echo $$ > '" +
           pid_file.string() + ".part'\nmv '" + pid_file.string() + ".part' '" +
           pid_file.string() + "'\necho waiting\nwait\n";
}

int read_pid(const fs::path& pid_file) {
    int pid = 0;
    // A missing or empty file leaves pid at 0.
    std::istringstream(read_file_text(pid_file)) >> pid;
    return pid;
}

void as_nobody() {
    // Groups and the group id are dropped before the user id, because once the uid is nobody the
    // other two calls would be refused. Exit 70 means the switch failed.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(70);
    if (access(TAVRIN_INVOKE_PATH, X_OK) != 0) _exit(77);
}

void hand_home_to_nobody(const TempHome& home) {
    // Others may then pass through the folder above home, so nobody can reach home at all.
    fs::permissions(home.path().parent_path(), fs::perms::others_exec, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
        // lchown changes the symlinks themselves, not their targets. ASSERT_EQ returns from this
        // function on the first failure.
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::lchown(home.path().c_str(), kNobody, kNobody), 0);
}

void write_file(const fs::path& path, const std::string& content) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // Opening with trunc replaces any earlier content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string read_file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

::testing::AssertionResult appears_in_order(const std::string& text, const std::vector<std::string>& parts) {
    // `at` moves past each match, so parts cannot overlap. For example, "abab" with {"ab","ab"}
    // succeeds with matches at 0 and 2, but "ab" with {"ab","ab"} fails on the second part.
    size_t at = 0;
    for (const std::string& part : parts) {
        size_t found = text.find(part, at);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure() << "not found in order: " << part << "\n--- in:\n" << text;
        }
        at = found + part.size();
    }
    return ::testing::AssertionSuccess();
}

void write_usable_runtime(const fs::path& node_dir) {
    // 1,000,001 bytes is just over the 1,000,000-byte size the header promises for node.
    write_file(node_dir / "bin/node", std::string(1'000'001, 'n'));
    write_file(node_dir / "lib/node_modules/npm/bin/npx-cli.js", "// npx");
}

std::string InvokeResult::payload() const {
    std::string line = stdout_text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    auto space = line.find(' ');
    return space == std::string::npos ? "" : line.substr(space + 1);
}

namespace {

std::string drain(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    return out;
}

}  // namespace

std::unique_ptr<RunningInvoke> start_invoke(const std::vector<std::string>& args,
                                            const std::function<void()>& in_child) {
    // stdout and stderr go to temporary files so neither pipe can fill up.
    char out_name[] = "/tmp/tavrin-invoke-out-XXXXXX";
    char err_name[] = "/tmp/tavrin-invoke-err-XXXXXX";
    int out_fd = mkstemp(out_name);
    int err_fd = mkstemp(err_name);
    pid_t pid = fork();
    // The child points fds 1 and 2 at the files before `in_child` runs, so the hook's exits and
    // output land there too. The arguments are copied because execv takes non-const char pointers.
    if (pid == 0) {
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (in_child) in_child();
        std::vector<char*> argv;
        std::string program = TAVRIN_INVOKE_PATH;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (auto& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Only reached when execv fails. _exit skips the forked copy's destructors and atexit
        // handlers.
        _exit(127);
    }
    // The parent keeps the same open files as the child, which share one offset with it, so wait()
    // seeks back to 0 before reading them.
    return std::make_unique<RunningInvoke>(pid, out_fd, err_fd, out_name, err_name);
}

RunningInvoke::RunningInvoke(int pid, int out_fd, int err_fd, std::string out_name,
                             std::string err_name)
    : pid_(pid),
      out_fd_(out_fd),
      err_fd_(err_fd),
      out_name_(std::move(out_name)),
      err_name_(std::move(err_name)) {}

RunningInvoke::~RunningInvoke() {
    // pid_ is still positive only when the child has not been reaped. It is then killed and reaped
    // so that no zombie is left.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    ::close(out_fd_);
    ::close(err_fd_);
    unlink(out_name_.c_str());
    unlink(err_name_.c_str());
}

std::optional<InvokeResult> RunningInvoke::wait(std::optional<std::chrono::milliseconds> limit) {
    int status = 0;
    if (!limit) {
        waitpid(pid_, &status, 0);
    } else {
        const auto deadline = std::chrono::steady_clock::now() + *limit;
        // With WNOHANG, waitpid returns 0 while the child runs. On timeout pid_ stays set, so the
        // destructor kills the child.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            usleep(10'000);
        }
    }
    // Marks the child as reaped, so the destructor leaves it alone.
    pid_ = -1;
    InvokeResult result;
    // A child ended by a signal is reported as -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    lseek(out_fd_, 0, SEEK_SET);
    lseek(err_fd_, 0, SEEK_SET);
    result.stdout_text = drain(out_fd_);
    result.stderr_text = drain(err_fd_);
    return result;
}

InvokeResult run_invoke(const std::vector<std::string>& args,
                        const std::function<void()>& in_child) {
    // With no limit, wait always returns a result, so the dereference holds.
    return *start_invoke(args, in_child)->wait();
}

}  // namespace tavrin::testing
