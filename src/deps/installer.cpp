/*
 * Installs the program's private dependencies: ensure_dependencies repairs or downloads the
 * Node.js runtime and, when asked, installs the NotebookLM tools. Each step is reported both into
 * the result's message list and as progress. The NotebookLM step first fetches uv when none is
 * found, checks it against the published SHA-256 and places it through a locked staging folder. It
 * then runs `uv tool install` with every uv location pointed into the app data directory. A failed
 * uv run whose error output mentions a mount-point, error-448 or version-link problem is retried
 * with a downloaded Python, then with a system Python. A process-wide mutex serializes whole
 * installs.
 */
#include "deps/installer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "deps/runtime.hpp"
#include "lib/log.hpp"
#include "settings/settings.hpp"
#include "support/archive.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPackage = "notebooklm-mcp-cli";
constexpr std::string_view kUvArchive = "uv-x86_64-apple-darwin.tar.gz";
constexpr std::string_view kJunctionHint =
    "\n\nWindows blocked Python junction creation (error 448). This happens when AppData is "
    "redirected to OneDrive or a network drive. Tavrin retries under other local folders and can "
    "use a downloaded Python directly. Delete partial installs under "
    "%LOCALAPPDATA%\\ai.quorvelhq.tavrin\\uv\\, %TEMP%\\QuorvelTavrin\\uv\\, and "
    "%ProgramData%\\QuorvelTavrin\\uv\\, then click Install / repair again.";

/// Held by every run of the installer: the private folders have one writer at a time.
std::mutex install_lock;

bool has_retry_phrase(std::string_view text) {
    // Matching is done on an ASCII lower-cased copy, so the phrases match in any letter case.
    std::string lower = ascii_lower(text);
    return contains(lower, "untrusted mount point") || contains(lower, "os error 448") ||
           contains(lower, "failed to create python minor version link");
}

std::string install_failure(std::string_view detail) {
    return fmt::format("Failed to install {}: {}{}", kPackage, detail, junction_hint(detail));
}

/// The digest in a published ".sha256" file: its first word, 64 hex digits.
std::optional<std::string> published_digest(std::string_view file) {
    // The text is trimmed first, so leading blanks or newlines cannot make the first word empty.
    std::string_view text = trim(file);
    size_t end = 0;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' &&
           text[end] != '\r') {
        ++end;
    }
    // Case is folded, so upper-case digits pass. Anything other than exactly 64 hex digits is
    // refused. Example: "abc123  uv.tar.gz" yields the word "abc123", which has 6 characters and
    // gives nullopt.
    std::string digest = ascii_lower(text.substr(0, end));
    if (digest.size() != 64) return std::nullopt;
    for (char c : digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return digest;
}

/// The last component of an archive path, trailing slashes ignored.
std::string_view last_component(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Example: "dir/uv/" gives "uv", so the program is found whatever folder the archive puts it
    // under.
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Result<DependencyInstallResult> ensure_dependencies(AppHandle& app, bool install_notebooklm) {
    // The lock is held for the whole run, downloads included, so a second caller blocks here until
    // the first returns.
    std::lock_guard guard(install_lock);
    DependencyInstallResult result;
    auto& messages = result.messages;
    // A missing data directory ends the run before anything on disk is touched.
    auto node_dir = node_runtime_dir(app);
    if (!node_dir) return fail(node_dir.error());
    // What installs killed on the way left: no install runs beside this one in this process,
    // and one in another process holds its staging folder locked.
    remove_stale_staging(node_dir->parent_path());
    // uv leftovers sit inside the uv folder itself, while Node's sit beside the node folder. This
    // matches where each install creates its staging folder.
    if (auto uv_dir = uv_runtime_dir(app)) remove_stale_staging(*uv_dir);

    if (node_runtime_usable(*node_dir)) {
        messages.push_back("Node.js runtime already available.");
    } else {
        // A bin folder without a usable runtime is taken for a broken install. It is renamed aside
        // and removed before the fresh download.
        if (path_exists(*node_dir / "bin")) {
            messages.push_back("Repairing broken Node.js install...");
            remove_runtime_folder(*node_dir);
        }
        messages.push_back("Installing Node.js 22.15.0...");
        // Each step is both kept in the result and sent to the page as it happens.
        report_progress(app, messages.back());
        if (auto installed = install_node_runtime(app); !installed) return fail(installed.error());
        messages.push_back("Node.js installed.");
        report_progress(app, messages.back());
    }

    if (install_notebooklm) {
        // A notebooklm-mcp in the private bin folder or on PATH counts as installed, with no
        // further check.
        if (find_notebooklm_mcp(app)) {
            messages.push_back("NotebookLM MCP CLI already installed.");
        } else {
            messages.push_back(fmt::format("Installing {}...", kPackage));
            report_progress(app, messages.back());
            if (auto installed = install_notebooklm_tools(app); !installed)
                return fail(installed.error());
            messages.push_back("NotebookLM MCP CLI installed.");
            report_progress(app, messages.back());
        }
    }

    // Readiness is read back from disk rather than taken from the steps, so a step that returned
    // success but left nothing findable still fails here.
    result.status = dependency_status(app);
    if (!result.status.node_ready) return fail("Failed to install Node.js runtime.");
    if (install_notebooklm && !result.status.notebooklm_ready) {
        return fail("Failed to install NotebookLM MCP CLI.");
    }
    return result;
}

Result<void> install_notebooklm_tools(AppHandle& app) {
    // uv is fetched only when neither the private copy nor one on PATH exists. A copy on PATH is
    // used as it is.
    if (!find_uv(app)) {
        if (auto installed = install_uv(app); !installed) return installed;
    }
    // uv is looked up again so that a uv installed just now is picked up.
    auto uv = find_uv(app);
    if (!uv) return fail(uv.error());
    auto app_data = app_data_dir(app);
    if (!app_data) return fail(app_data.error());
    const fs::path bin = *app_data / "bin";
    const fs::path tools = *app_data / "tools";
    // python_dirs puts data and cache beside this root, giving app_data/uv/data and
    // app_data/uv/cache.
    const fs::path python_root = *app_data / "uv/python";

    report_progress(app,
                    "Downloading Python 3.12 and NotebookLM MCP CLI (this may take a minute)...");
    auto dirs = python_dirs(python_root);
    if (!dirs) return fail(dirs.error());
    if (auto made = create_python_dirs(*dirs, tools, bin); !made) return made;
    append_log("INFO", "Installing NotebookLM MCP with Python root " + path_text(python_root));

    // Runs uv once with a Python choice; nothing when it could not run at all.
    auto attempt = [&](const std::string& python) -> Result<ProcessOutput> {
        // Each attempt's output is logged before it is judged, so failed attempts stay visible in
        // the log.
        auto run = uv_tool_install(*uv, *dirs, tools, bin, python);
        if (run) log_uv_output(*run);
        return run;
    };

    auto first = attempt("3.12");
    if (!first) return fail(first.error());
    // A zero exit is not enough: success also needs bin/notebooklm-mcp to exist.
    if (first->success()) return check_notebooklm_binary(bin);
    std::string last_error = lossy_utf8(first->stderr_text);
    // Only the mount-point, error-448 and version-link failures get retries. Any other failure is
    // reported at once with uv's error output.
    if (!has_retry_phrase(last_error)) return fail(install_failure(last_error));

    // The first retry hands uv the interpreter file it already downloaded instead of the version
    // name "3.12".
    if (auto downloaded = find_downloaded_python(python_root)) {
        report_progress(app, "Using downloaded Python directly (skipping version junction)...");
        auto run = attempt(downloaded->string());
        if (!run) return fail(run.error());
        if (run->success()) return check_notebooklm_binary(bin);
        // This error replaces the first one, and it is the one reported if no system Python is
        // found.
        last_error = lossy_utf8(run->stderr_text);
    }

    auto system = find_system_python();
    if (!system) return fail(install_failure(last_error));
    report_progress(app, "Trying system Python 3.12...");
    // The folders are computed and created again, so the last attempt starts from the same layout
    // as the first.
    dirs = python_dirs(python_root);
    if (!dirs) return fail(dirs.error());
    if (auto made = create_python_dirs(*dirs, tools, bin); !made) return made;
    auto run = attempt(system->string());
    if (!run) return fail(run.error());
    if (run->success()) return check_notebooklm_binary(bin);
    // The final failure carries the system-Python run's error output, with the junction hint when
    // one of its phrases appears.
    return fail(install_failure(lossy_utf8(run->stderr_text)));
}

Result<void> install_uv(AppHandle& app) {
    report_progress(app, "Installing uv package manager...");
    auto uv_dir = uv_runtime_dir(app);
    if (!uv_dir) return fail(uv_dir.error());
    if (auto made = create_dir_all(*uv_dir); !made) return made;
    const std::string url =
        fmt::format("{}/releases/latest/download/{}", app.config().uv_release_base, kUvArchive);
    append_log("INFO", "Downloading uv from " + url);
    // The whole archive is held in memory, and nothing is written before it passes the digest
    // check.
    auto archive = fetch_archive(url, "uv");
    if (!archive) return fail(archive.error());

    // The release publishes each archive's SHA-256 beside it; nothing is unpacked unless the
    // download matches it.
    auto digest_file = fetch_archive(url + ".sha256", "uv");
    if (!digest_file) return fail(digest_file.error());
    auto expected = published_digest(*digest_file);
    if (!expected) return fail(fmt::format("Invalid SHA-256 digest file for {}.", kUvArchive));
    if (auto checked = check_archive_digest(*archive, *expected, "uv"); !checked) return checked;

    // Written in a staging folder only its owner may enter, and renamed when whole and
    // executable: a cut-short write never stands as `runtime/uv/uv`, which is never fetched
    // again once there.
    auto staging = StagingFolder::create(*uv_dir, "uv");
    if (!staging) return fail(staging.error());
    const fs::path written = staging->path() / "uv";
    // Extraction writes into the private staging folder, never directly to runtime/uv/uv.
    if (auto extracted = extract_uv_binary(*archive, written); !extracted) return extracted;
    // The executable bits are set before the rename, so the file is already runnable when it
    // appears under its final name.
    if (::chmod(written.c_str(), 0755) != 0) return fail(os_error_text(errno));
    // Only the file is renamed out. The staging folder itself is removed by its destructor when
    // staging goes out of scope, which also happens on each early return above.
    if (auto placed = staging->move_file_into_place("uv", *uv_dir / "uv"); !placed) return placed;
    report_progress(app, "uv installed.");
    return {};
}

Result<void> extract_uv_binary(std::string_view bytes, const fs::path& target) {
    // The walk stops at the first entry whose last component is "uv"; later matches are never
    // read.
    auto found = walk_tar_gz(bytes, [&](const TarEntry& entry) -> Result<TarStep> {
        const char* name = entry.path();
        // Entries without a path, and every other name, are skipped.
        if (name == nullptr || last_component(name) != "uv") return TarStep::Next;
        if (target.has_parent_path()) {
            if (auto made = create_dir_all(target.parent_path()); !made) return fail(made.error());
        }
        // The entry is copied to the target through a 64 KiB buffer.
        std::vector<char> buffer(65536);
        if (auto copied = copy_entry_to_file(entry.reader, target, buffer); !copied) {
            return fail(copied.error());
        }
        return TarStep::Stop;
    });
    if (!found) return fail(found.error());
    // A walk that ended without any entry stopping it means no entry was named uv.
    if (!*found) return fail("Could not find uv binary in downloaded archive.");
    return {};
}

Result<PythonDirs> python_dirs(const fs::path& root) {
    // Only an empty path and a root folder have no parent; "python" has the empty one.
    if (root.empty() || (root.has_root_path() && root == root.root_path())) {
        return fail("Invalid Python install directory.");
    }
    // Example: "/a/python" gives data "/a/data" and cache "/a/cache", while "/" is refused above.
    const fs::path parent = root.parent_path();
    return PythonDirs{root, parent / "data", parent / "cache"};
}

Result<void> create_python_dirs(const PythonDirs& dirs, const fs::path& tools,
                                const fs::path& bin) {
    // The first failure stops the loop and leaves the folders already made in place.
    for (const fs::path* folder : {&dirs.root, &dirs.data, &dirs.cache, &tools, &bin}) {
        if (auto made = create_dir_all(*folder); !made) return made;
    }
    return {};
}

Result<ProcessOutput> uv_tool_install(const fs::path& uv, const PythonDirs& dirs,
                                      const fs::path& tools, const fs::path& bin,
                                      const std::string& python) {
    ProcessOptions options;
    // With standard input from the null device, any prompt from uv reads end of file instead of
    // waiting.
    options.stdin_mode = Stdio::Null;
    options.stdout_mode = Stdio::Capture;
    options.stderr_mode = Stdio::Capture;
    // Every uv location, plus XDG_DATA_HOME, is pointed into the private folders.
    // UV_LINK_MODE=copy asks uv to copy files rather than link them.
    options.env = {
        {"XDG_DATA_HOME", dirs.data.string()},
        {"UV_PYTHON_INSTALL_DIR", dirs.root.string()},
        {"UV_CACHE_DIR", dirs.cache.string()},
        {"UV_PYTHON_CACHE_DIR", dirs.cache.string()},
        {"UV_TOOL_DIR", tools.string()},
        {"UV_TOOL_BIN_DIR", bin.string()},
        {"UV_LINK_MODE", "copy"},
    };
    // --force installs over an existing tool install, so a repair run replaces a partial one.
    return run_process(uv.string(),
                       {"tool", "install", std::string(kPackage), "--force", "--python", python},
                       options);
}

void log_uv_output(const ProcessOutput& output) {
    // Standard output is logged even when it is empty, which marks that the attempt ran.
    append_log("INFO", "uv tool install stdout: " + lossy_utf8(output.stdout_text));
    if (!output.stderr_text.empty()) {
        append_log("WARN", "uv tool install stderr: " + lossy_utf8(output.stderr_text));
    }
}

Result<void> check_notebooklm_binary(const fs::path& bin) {
    // Only existence is checked, not whether the file runs.
    const fs::path binary = bin / "notebooklm-mcp";
    if (path_exists(binary)) return {};
    return fail("Expected NotebookLM MCP binary at " + path_text(binary));
}

std::optional<fs::path> find_downloaded_python(const fs::path& root) {
    std::error_code error;
    // A missing or unreadable root is not an error; the caller just skips this retry.
    fs::directory_iterator listing(root, error);
    if (error) return std::nullopt;
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
        std::error_code type_error;
        // symlink_status makes a link to a folder count as a non-folder, so only real folders are
        // searched.
        fs::file_status status = listing->symlink_status(type_error);
        // A type error gives up on the whole search rather than skipping that one entry.
        if (type_error) return std::nullopt;
        if (!fs::is_directory(status)) continue;
        const fs::path name = listing->path().filename();
        // Example: a folder cpython-3.12.9 matches and cpython-3.13.1 does not. The first match in
        // listing order wins, and that order is not sorted.
        if (!lossy_utf8(name.string()).starts_with("cpython-3.12")) continue;
        const fs::path python = root / name / "bin" / "python3.12";
        if (path_exists(python)) return python;
    }
    return std::nullopt;
}

std::optional<fs::path> find_system_python() {
    ProcessOptions options;
    options.stdin_mode = Stdio::Null;
    options.stdout_mode = Stdio::Capture;
    options.stderr_mode = Stdio::Null;
    // Each candidate prints its own sys.executable, so the path returned is where the interpreter
    // says it lives, not the bare command name.
    const std::vector<std::string> args = {"-c", "import sys; print(sys.executable)"};
    // python3.12 is tried before python3, and error output is discarded.
    for (const char* program : {"python3.12", "python3"}) {
        auto run = run_process(program, args, options);
        if (!run) return std::nullopt;
        std::string path(trim(lossy_utf8(run->stdout_text)));
        // An unsuccessful run, an empty answer, or a reported path that does not exist moves on to
        // the next name.
        if (run->success() && !path.empty() && path_exists(path)) {
            append_log("INFO", "Using system Python for NotebookLM install: " + path);
            return fs::path(path);
        }
    }
    return std::nullopt;
}

std::string junction_hint(std::string_view text) {
    std::string lower = ascii_lower(text);
    // Only these two phrases get the hint. The version-link phrase, which also triggers retries,
    // gets none.
    if (contains(lower, "untrusted mount point") || contains(lower, "os error 448")) {
        return std::string(kJunctionHint);
    }
    return "";
}

}  // namespace tavrin
