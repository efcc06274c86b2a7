#pragma once
// The dependency installer: the private Node.js runtime and, when asked, the NotebookLM
// tools, installed with uv into the program's private folders.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/records.hpp"
#include "shell/app_handle.hpp"
#include "support/process.hpp"
#include "support/result.hpp"

namespace tavrin {

/// Installs or repairs the private Node.js runtime and, when `install_notebooklm` is set,
/// the NotebookLM tools; returns the readiness afterwards with the step messages. Runs of
/// this never overlap: a second caller waits for the first.
Result<DependencyInstallResult> ensure_dependencies(AppHandle& app, bool install_notebooklm);

/// Installs the Python package "notebooklm-mcp-cli" with uv (fetched first when missing).
Result<void> install_notebooklm_tools(AppHandle& app);
/// Downloads the latest uv release archive, checks it against the digest published beside
/// it and unpacks the uv program into `runtime/uv/uv`.
Result<void> install_uv(AppHandle& app);
/// Writes the first entry of the gzip-compressed tar archive whose last path component is
/// "uv" to `target`.
Result<void> extract_uv_binary(std::string_view archive, const std::filesystem::path& target);

/// The Python root and the `data` and `cache` folders beside it.
struct PythonDirs {
    std::filesystem::path root;
    std::filesystem::path data;
    std::filesystem::path cache;
};

/// The Python folders of a root; "Invalid Python install directory." without a parent.
Result<PythonDirs> python_dirs(const std::filesystem::path& root);
/// Creates the Python root, data, cache, tools and bin folders in this order.
Result<void> create_python_dirs(const PythonDirs& dirs, const std::filesystem::path& tools,
                                const std::filesystem::path& bin);
/// Runs `uv tool install notebooklm-mcp-cli --force --python CHOICE` with the private
/// folders in its environment; any exit status is an answer.
Result<ProcessOutput> uv_tool_install(const std::filesystem::path& uv, const PythonDirs& dirs,
                                      const std::filesystem::path& tools,
                                      const std::filesystem::path& bin, const std::string& python);
/// Logs uv's standard output (always) and standard error (when not empty).
void log_uv_output(const ProcessOutput& output);
/// Succeeds when `notebooklm-mcp` exists in the bin folder.
Result<void> check_notebooklm_binary(const std::filesystem::path& bin);
/// `bin/python3.12` of the first `cpython-3.12*` folder of the Python root.
std::optional<std::filesystem::path> find_downloaded_python(const std::filesystem::path& root);
/// The executable of `python3.12`, else of `python3`, as they report it.
std::optional<std::filesystem::path> find_system_python();
/// The hint appended to a failure caused by Windows junction rules, or "".
std::string junction_hint(std::string_view text);

}  // namespace tavrin
