#include "support/process.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "support/fs.hpp"
#include "support/glib_ptr.hpp"

namespace tavrin {

namespace {

// The errno value behind a spawn error, so a failed start reads like any other system
// error of the program; 0 when GLib reports something without one.
int spawn_errno(const GError& error) {
    if (error.domain != G_SPAWN_ERROR) return 0;
    switch (error.code) {
        case G_SPAWN_ERROR_ACCES: return EACCES;
        case G_SPAWN_ERROR_PERM: return EPERM;
        case G_SPAWN_ERROR_TOO_BIG: return E2BIG;
        case G_SPAWN_ERROR_NOEXEC: return ENOEXEC;
        case G_SPAWN_ERROR_NAMETOOLONG: return ENAMETOOLONG;
        case G_SPAWN_ERROR_NOENT: return ENOENT;
        case G_SPAWN_ERROR_NOMEM: return ENOMEM;
        case G_SPAWN_ERROR_NOTDIR: return ENOTDIR;
        case G_SPAWN_ERROR_LOOP: return ELOOP;
        case G_SPAWN_ERROR_TXTBUSY: return ETXTBSY;
        case G_SPAWN_ERROR_IO: return EIO;
        case G_SPAWN_ERROR_NFILE: return ENFILE;
        case G_SPAWN_ERROR_MFILE: return EMFILE;
        case G_SPAWN_ERROR_INVAL: return EINVAL;
        case G_SPAWN_ERROR_ISDIR: return EISDIR;
        case G_SPAWN_ERROR_LIBBAD: return ELIBBAD;
        default: return 0;
    }
}

// Runs in the child between fork and exec: it becomes the leader of a new process group.
void lead_own_group(gpointer) { ::setpgid(0, 0); }

// The process id of a started child; 0 once GLib has reaped it.
int child_pid(GSubprocess* child) {
    const char* identifier = g_subprocess_get_identifier(child);
    return identifier != nullptr ? std::atoi(identifier) : 0;
}

std::string error_text(const GError* error) {
    if (error == nullptr) return os_error_text(EIO);
    int code = spawn_errno(*error);
    return code != 0 ? os_error_text(code) : std::string(error->message);
}

// Looks `name` up on `search_path` the way execvp does: the first executable regular file
// wins; a match without execute permission makes the failure EACCES instead of ENOENT.
// An empty piece is the working folder the child starts in.
Result<std::string> lookup_program(const std::string& name, const char* search_path,
                                   const std::optional<std::filesystem::path>& cwd) {
    std::string_view pieces = search_path != nullptr ? search_path : "/bin:/usr/bin";
    int failure = ENOENT;
    for (;;) {
        size_t colon = pieces.find(':');
        std::string_view piece = pieces.substr(0, colon);
        std::string candidate = piece.empty() ? "./" + name : std::string(piece) + "/" + name;
        std::filesystem::path probe = candidate;
        if (cwd && probe.is_relative()) probe = *cwd / probe;
        if (is_regular(probe)) {
            // The child changes to its working folder before it runs the candidate.
            if (::access(probe.c_str(), X_OK) == 0) return candidate;
            failure = EACCES;
        }
        if (colon == std::string_view::npos) break;
        pieces.remove_prefix(colon + 1);
    }
    return fail(os_error_text(failure));
}

GSubprocessFlags stdio_flags(const ProcessOptions& options) {
    int flags = G_SUBPROCESS_FLAGS_NONE;
    if (options.stdin_mode == Stdio::Inherit) flags |= G_SUBPROCESS_FLAGS_STDIN_INHERIT;
    // Captured standard input has nothing to feed it: the null device stands in.
    if (options.stdout_mode == Stdio::Capture) flags |= G_SUBPROCESS_FLAGS_STDOUT_PIPE;
    if (options.stdout_mode == Stdio::Null) flags |= G_SUBPROCESS_FLAGS_STDOUT_SILENCE;
    if (options.stderr_mode == Stdio::Capture) flags |= G_SUBPROCESS_FLAGS_STDERR_PIPE;
    if (options.stderr_mode == Stdio::Null) flags |= G_SUBPROCESS_FLAGS_STDERR_SILENCE;
    return static_cast<GSubprocessFlags>(flags);
}

// Builds the launcher and starts the child; the program is resolved against the PATH that
// the child will get.
Result<GObjectPtr<GSubprocess>> start(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const ProcessOptions& options) {
    if (options.cwd) {
        if (auto folder = check_is_dir(*options.cwd); !folder) return fail(folder.error());
    }
    GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(stdio_flags(options)));
    for (const std::string& name : options.env_remove) {
        g_subprocess_launcher_unsetenv(launcher.get(), name.c_str());
    }
    for (const auto& [name, value] : options.env) {
        g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value.c_str(), TRUE);
    }
    if (options.cwd) g_subprocess_launcher_set_cwd(launcher.get(), options.cwd->c_str());
    // The spawn returns only once the child has run exec, so the group exists by then.
    if (options.watch)
        g_subprocess_launcher_set_child_setup(launcher.get(), lead_own_group, nullptr, nullptr);

    std::string resolved = program;
    if (program.find('/') == std::string::npos) {
        auto found = lookup_program(
            program, g_subprocess_launcher_getenv(launcher.get(), "PATH"), options.cwd);
        if (!found) return fail(found.error());
        resolved = *found;
    }
    std::vector<const char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(resolved.c_str());
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);

    GErrorPtr error;
    GObjectPtr<GSubprocess> child(
        g_subprocess_launcher_spawnv(launcher.get(), argv.data(), error.out()));
    if (!child) return fail(error_text(error.get()));
    return child;
}

std::string bytes_text(GBytes* bytes) {
    if (bytes == nullptr) return {};
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
}

}  // namespace

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options) {
    auto child = start(program, args, options);
    if (!child) return fail(child.error());
    // A child that ended before its id could be read needs no watching.
    const int pid = options.watch ? child_pid(child->get()) : 0;
    if (pid != 0 && options.watch->started) options.watch->started(pid);
    struct Ended {
        const ChildWatch* watch;
        int pid;
        ~Ended() {
            if (pid != 0 && watch->ended) watch->ended(pid);
        }
    } ended{options.watch ? &*options.watch : nullptr, pid};

    GBytesPtr out_bytes;
    GBytesPtr err_bytes;
    GErrorPtr error;
    // Reads both pipes while the child runs, so neither can fill up, then waits for it.
    gboolean done = g_subprocess_communicate(
        child->get(), nullptr, nullptr,
        options.stdout_mode == Stdio::Capture ? out_bytes.out() : nullptr,
        options.stderr_mode == Stdio::Capture ? err_bytes.out() : nullptr, error.out());
    if (!done) {
        // The child is still ours to reap even when reading failed.
        g_subprocess_wait(child->get(), nullptr, nullptr);
        return fail(error_text(error.get()));
    }

    ProcessOutput output;
    output.code = g_subprocess_get_if_exited(child->get())
                      ? g_subprocess_get_exit_status(child->get())
                      : -1;
    output.stdout_text = bytes_text(out_bytes.get());
    output.stderr_text = bytes_text(err_bytes.get());
    return output;
}

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                            SpawnErrorText wording) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself, so nothing waits for it.
    auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN);
    GErrorPtr error;
    if (g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr,
                      error.out())) {
        return {};
    }
    if (wording == SpawnErrorText::GLib && error) return fail(std::string(error->message));
    return fail(error_text(error.get()));
}

}  // namespace tavrin
