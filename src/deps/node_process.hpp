#pragma once
// The outside programs whose output the program reads: node with npm's scripts or the
// TypeScript compiler, and the NotebookLM login tool nlm. Each runs with standard input
// from the null device and both outputs captured, is waited for without a time limit unless
// one is given, and ends with the program (support/process).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/records.hpp"
#include "deps/runtime.hpp"
#include "shell/app_handle.hpp"
#include "support/process.hpp"
#include "support/result.hpp"

namespace tavrin {

/// The PATH a child of `node` gets: node's folder, then the current PATH.
std::string node_child_path(const std::filesystem::path& node);
/// Runs `node SCRIPT ARGS...` with node's folder first on PATH; any exit status is an
/// answer. A failed start reads "Failed to launch bundled Node.js/{label}: {error}". `life`
/// may add a time limit or a note for when the program stops the child.
Result<ProcessOutput> run_node_script(const std::filesystem::path& node,
                                      const std::filesystem::path& script,
                                      const std::vector<std::string>& args,
                                      const std::optional<std::filesystem::path>& cwd,
                                      std::string_view label,
                                      ChildLife life = {});
/// Runs npm's `npm-cli.js` (beside `npx-cli.js`) in `cwd`; only a successful run is an
/// answer, any other names the first npm argument, the folder, the exit code and the output.
Result<ProcessOutput> run_npm(const NodePaths& node, const std::vector<std::string>& npm_args,
                              const std::filesystem::path& cwd);
/// Runs the TypeScript compiler script in `cwd`; fails unless it succeeds.
Result<void> run_tsc(const std::filesystem::path& node, const std::filesystem::path& tsc,
                     const std::vector<std::string>& args, const std::filesystem::path& cwd);

/// Runs `nlm login --check`: (it succeeded, its merged output).
Result<AuthStatus> nlm_login_check(const AppHandle& app);
/// Runs nlm with the arguments; any exit status is an answer.
Result<ProcessOutput> run_nlm(const std::filesystem::path& nlm, const std::vector<std::string>& args);
/// Logs nlm's standard output and standard error at INFO, each when it holds more than
/// white space.
void log_nlm_output(const ProcessOutput& output);
/// Standard output followed by standard error, trimmed; only the one that is not blank when
/// the other is.
std::string merge_output(const ProcessOutput& output);

}  // namespace tavrin
