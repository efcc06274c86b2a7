#include "deps/installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "lib/log.hpp"
#include "support/archive.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPackage = "notebooklm-mcp-cli";
constexpr std::string_view kJunctionHint =
    "\n\nWindows blocked Python junction creation (error 448). This happens when AppData is "
    "redirected to OneDrive or a network drive. Tavrin retries under other local folders and can "
    "use a downloaded Python directly. Delete partial installs under "
    "%LOCALAPPDATA%\\ai.quorvelhq.tavrin\\uv\\, %TEMP%\\QuorvelTavrin\\uv\\, and "
    "%ProgramData%\\QuorvelTavrin\\uv\\, then click Install / repair again.";

/// The last component of an archive path, trailing slashes ignored.
std::string_view last_component(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Result<void> extract_uv_binary(std::string_view bytes, const fs::path& target) {
    ArchiveReader reader(archive_read_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return fail(archive_error(reader.get()));
    }
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) return fail(archive_error(reader.get()));
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr || last_component(name) != "uv") continue;
        if (target.has_parent_path()) {
            if (auto made = create_dir_all(target.parent_path()); !made) return made;
        }
        std::vector<char> buffer(65536);
        return copy_entry_to_file(reader.get(), target, buffer);
    }
    return fail("Could not find uv binary in downloaded archive.");
}

Result<PythonDirs> python_dirs(const fs::path& root) {
    // Only an empty path and a root folder have no parent; "python" has the empty one.
    if (root.empty() || (root.has_root_path() && root == root.root_path())) {
        return fail("Invalid Python install directory.");
    }
    const fs::path parent = root.parent_path();
    return PythonDirs{root, parent / "data", parent / "cache"};
}

Result<void> create_python_dirs(const PythonDirs& dirs, const fs::path& tools, const fs::path& bin) {
    for (const fs::path* folder : {&dirs.root, &dirs.data, &dirs.cache, &tools, &bin}) {
        if (auto made = create_dir_all(*folder); !made) return made;
    }
    return {};
}

Result<ProcessOutput> uv_tool_install(const fs::path& uv, const PythonDirs& dirs, const fs::path& tools,
                                      const fs::path& bin, const std::string& python) {
    ProcessOptions options;
    options.stdin_mode = Stdio::Null;
    options.stdout_mode = Stdio::Capture;
    options.stderr_mode = Stdio::Capture;
    options.env = {
        {"XDG_DATA_HOME", dirs.data.string()},
        {"UV_PYTHON_INSTALL_DIR", dirs.root.string()},
        {"UV_CACHE_DIR", dirs.cache.string()},
        {"UV_PYTHON_CACHE_DIR", dirs.cache.string()},
        {"UV_TOOL_DIR", tools.string()},
        {"UV_TOOL_BIN_DIR", bin.string()},
        {"UV_LINK_MODE", "copy"},
    };
    return run_process(uv.string(),
                       {"tool", "install", std::string(kPackage), "--force", "--python", python}, options);
}

void log_uv_output(const ProcessOutput& output) {
    append_log("INFO", "uv tool install stdout: " + lossy_utf8(output.stdout_text));
    if (!output.stderr_text.empty()) {
        append_log("WARN", "uv tool install stderr: " + lossy_utf8(output.stderr_text));
    }
}

Result<void> check_notebooklm_binary(const fs::path& bin) {
    const fs::path binary = bin / "notebooklm-mcp";
    if (path_exists(binary)) return {};
    return fail("Expected NotebookLM MCP binary at " + path_text(binary));
}

std::optional<fs::path> find_downloaded_python(const fs::path& root) {
    std::error_code error;
    fs::directory_iterator listing(root, error);
    if (error) return std::nullopt;
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
        std::error_code type_error;
        fs::file_status status = listing->symlink_status(type_error);
        if (type_error) return std::nullopt;
        if (!fs::is_directory(status)) continue;
        const fs::path name = listing->path().filename();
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
    const std::vector<std::string> args = {"-c", "import sys; print(sys.executable)"};
    for (const char* program : {"python3.12", "python3"}) {
        auto run = run_process(program, args, options);
        if (!run) return std::nullopt;
        std::string path(trim(lossy_utf8(run->stdout_text)));
        if (run->success() && !path.empty() && path_exists(path)) {
            append_log("INFO", "Using system Python for NotebookLM install: " + path);
            return fs::path(path);
        }
    }
    return std::nullopt;
}

std::string junction_hint(std::string_view text) {
    std::string lower = ascii_lower(text);
    if (contains(lower, "untrusted mount point") || contains(lower, "os error 448")) {
        return std::string(kJunctionHint);
    }
    return "";
}

}  // namespace tavrin
