/*
 * Runs outside programs for the dependency layer. node scripts, npm and the TypeScript compiler,
 * run with the bundled node's folder first on PATH; the nlm tool runs as it is. A failed launch
 * becomes an error with a labelled message. npm and tsc also turn a non-zero exit into an error
 * carrying the exit code and both outputs, while run_node_script and run_nlm return any exit.
 * merge_output and log_nlm_output turn the captured bytes into text for status answers and the
 * log.
 */
#include "deps/node_process.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "lib/log.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// The text a failed npm or compiler run answers: the exit code and both outputs as they
// came, one directly after the other.
std::string failed_run_text(std::string_view what, const ProcessOutput& output) {
    // Example: what "tsc failed in /p", exit code 2, stdout "a\n" and stderr "b" give "tsc failed
    // in /p (exit 2).\na\nb".
    return fmt::format("{} (exit {}).\n{}{}", what, output.code, lossy_utf8(output.stdout_text),
                       lossy_utf8(output.stderr_text));
}

}  // namespace

std::string node_child_path(const fs::path& node) {
    // When PATH is unset, node's folder becomes the only entry.
    const char* current = std::getenv("PATH");
    auto folder = parent_dir(node);
    // A folder holding ":" cannot be one PATH entry: the PATH stays as it is.
    if (!folder || folder->native().find(':') != std::string::npos) {
        return current != nullptr ? current : "";
    }
    if (current == nullptr) return folder->native();
    // Example: node at /opt/n/bin/node with PATH "/usr/bin" gives "/opt/n/bin:/usr/bin".
    return folder->native() + ":" + current;
}

Result<ProcessOutput> run_node_script(const fs::path& node, const fs::path& script,
                                      const std::vector<std::string>& args,
                                      const std::optional<fs::path>& cwd, std::string_view label,
                                      ChildLife life) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    // The script path goes first, so node runs it with the caller's arguments after it.
    argv.push_back(script.native());
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.cwd = cwd;
    // With node's folder first on PATH, a script that starts node or npm by name finds this same
    // bundled one.
    options.env = {{"PATH", node_child_path(node)}};
    options.life = std::move(life);
    auto output = run_process(node.native(), argv, options);
    if (!output) return fail(fmt::format("Failed to launch bundled Node.js/{}: {}", label, output.error()));
    return output;
}

Result<ProcessOutput> run_npm(const NodePaths& node, const std::vector<std::string>& npm_args,
                              const fs::path& cwd) {
    // npm-cli.js is expected in the same folder as npx-cli.js. A missing folder and a missing file
    // give the same message.
    auto folder = parent_dir(node.npx_cli);
    if (!folder) return fail("Bundled npm CLI was not found.");
    fs::path npm = *folder / "npm-cli.js";
    if (!path_exists(npm)) return fail("Bundled npm CLI was not found.");
    auto output = run_node_script(node.node, npm, npm_args, cwd, "npm");
    if (!output) return output;
    if (output->success()) return output;
    // The message names the first argument and the folder, e.g. "npm install failed in /proj (exit
    // 1).", followed by both outputs.
    std::string first = npm_args.empty() ? std::string() : npm_args.front();
    return fail(failed_run_text(fmt::format("npm {} failed in {}", first, path_text(cwd)), *output));
}

Result<void> run_tsc(const fs::path& node, const fs::path& tsc, const std::vector<std::string>& args,
                     const fs::path& cwd) {
    auto output = run_node_script(node, tsc, args, cwd, "tsc");
    if (!output) return fail(output.error());
    if (output->success()) return {};
    return fail(failed_run_text(fmt::format("tsc failed in {}", path_text(cwd)), *output));
}

Result<AuthStatus> nlm_login_check(const AppHandle& app) {
    auto nlm = find_nlm(app);
    if (!nlm) return fail("NotebookLM CLI (nlm) is not installed.");
    // A check that exits non-zero still yields a status; only a failure to start nlm is an error.
    auto output = run_nlm(*nlm, {"login", "--check"});
    if (!output) return fail(output.error());
    // The first field is whether nlm exited successfully.
    return AuthStatus{output->success(), merge_output(*output)};
}

Result<ProcessOutput> run_nlm(const fs::path& nlm, const std::vector<std::string>& args) {
    auto output = run_process(nlm.native(), args);
    if (!output) return fail(fmt::format("Failed to run nlm: {}", output.error()));
    return output;
}

void log_nlm_output(const ProcessOutput& output) {
    std::string out = lossy_utf8(output.stdout_text);
    std::string err = lossy_utf8(output.stderr_text);
    // Output of only white space is not logged, but other output is logged untrimmed.
    if (!trim(out).empty()) append_log("INFO", "nlm login stdout: " + out);
    if (!trim(err).empty()) append_log("INFO", "nlm login stderr: " + err);
}

std::string merge_output(const ProcessOutput& output) {
    std::string out = lossy_utf8(output.stdout_text);
    std::string err = lossy_utf8(output.stderr_text);
    std::string_view out_trimmed = trim(out);
    std::string_view err_trimmed = trim(err);
    // When both are non-blank, the raw texts are joined before trimming, so no separator is added.
    // Example: "ok\n" and "warn" give "ok\nwarn".
    if (!out_trimmed.empty() && !err_trimmed.empty()) return std::string(trim(out + err));
    // Otherwise the non-blank one is returned, trimmed, or an empty text when both are blank.
    return std::string(out_trimmed.empty() ? err_trimmed : out_trimmed);
}

}  // namespace tavrin
