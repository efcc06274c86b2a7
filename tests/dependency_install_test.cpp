/*
 * Tests ensure_dependencies and the install_dependencies command against a temporary home and a
 * local fixture server that stands in for the Node.js and uv download sites. InstallFixture wires
 * the app's download bases to that server; serve_node and serve_uv publish archives and digest
 * files before a test calls ensure_dependencies. The tests then check the returned messages and
 * status, the "install-progress" events and the files left on disk. uv is either downloaded or
 * faked on PATH by a shell script that appends its Python choice to a calls file, so the tests can
 * count uv runs and see which Python each run used.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "deps/installer.hpp"
#include "deps/runtime.hpp"
#include "shell/headless/headless_app.hpp"
#include "support/archive_builder.hpp"
#include "support/digest.hpp"
#include "support/http_server.hpp"
#include "support/test_env.hpp"

namespace tavrin {
namespace {

using testing::FixtureServer;
using testing::make_tar_gz;
using testing::read_file_text;
using testing::TarEntry;
using testing::TempHome;
using testing::write_file;
using testing::write_usable_runtime;
namespace fs = std::filesystem;

// Top folder inside the served Node archive; a successful install puts its contents straight under
// node_dir (for example node_dir/lib/node_modules/npm/bin/npx-cli.js), so this level is stripped
// on unpacking.
constexpr const char* kNodeTop = "node-v22.15.0-darwin-x64";
// Path of the uv archive on the fixture server; it starts with the uv_release_base prefix, and the
// digest file is served at this path plus ".sha256".
constexpr const char* kUvPath =
    "/astral-sh/uv/releases/latest/download/uv-x86_64-apple-darwin.tar.gz";


/// The app data folder, a fixture server for both downloads and the app pointing at it.
struct InstallFixture {
    // Members are built in declaration order, so home exists before node_dir's initializer reads
    // home.app_data().
    TempHome home;
    FixtureServer server;
    HeadlessApp app;
    fs::path node_dir = home.app_data() / "runtime/node";

    // Points both download bases at the fixture server, so no test reaches the network.
    InstallFixture() {
        app.mutable_config().node_dist_base = server.url();
        app.mutable_config().uv_release_base = server.url("/astral-sh/uv");
    }
    /// Serves a Node.js archive whose digest the build expects.
    void serve_node() {
        // bin/node gets the same 1,000,001 bytes as the broken runtime in
        // BrokenRuntimeIsRemovedAndInstalledAgain, which is still judged broken for lacking
        // npx-cli.js, so the file's size alone does not make a runtime usable.
        std::string archive = make_tar_gz({
            TarEntry::file(std::string(kNodeTop) + "/bin/node", std::string(1'000'001, 'n')),
            TarEntry::file(std::string(kNodeTop) + "/lib/node_modules/npm/bin/npx-cli.js",
                           "// npx"),
        });
        // The expected digest is taken from this exact archive, so the digest check passes;
        // serving other bytes would need a new digest.
        app.mutable_config().node_archive_sha256 = sha256_hex(archive);
        server.serve("/dist/v22.15.0/node-v22.15.0-darwin-x64.tar.gz", archive);
    }
    /// Serves a uv release archive holding `uv_script` as uv (after a uvx), and its digest file.
    void serve_uv(const std::string& uv_script, std::optional<std::string> digest = std::nullopt) {
        // uvx is executable and uv is not (0644), yet the test later expects runtime/uv/uv to be
        // 0755 and uvx to be absent, so the installer takes only uv and sets its mode itself.
        std::string archive = make_tar_gz({
            TarEntry::directory("uv-x86_64-apple-darwin/"),
            TarEntry::file("uv-x86_64-apple-darwin/uvx", "#!/bin/sh\nexit 9\n", 0755),
            TarEntry::file("uv-x86_64-apple-darwin/uv", uv_script, 0644),
        });
        server.serve(kUvPath, archive);
        // The digest file has the form "HEX  filename\n"; passing `digest` replaces the true hash,
        // which is how a mismatch is tested.
        server.serve(std::string(kUvPath) + ".sha256",
                     digest.value_or(sha256_hex(archive)) + "  uv-x86_64-apple-darwin.tar.gz\n");
    }
    /// The payloads of the "install-progress" events so far.
    std::vector<std::string> progress() const {
        std::vector<std::string> texts;
        for (const auto& [name, payload] : app.events()) {
            if (name == "install-progress") texts.push_back(payload.get<std::string>());
        }
        return texts;
    }
    // The calls file sits beside the temporary home rather than inside it; it exists only once the
    // fake uv has run at least once.
    fs::path uv_calls() const { return home.path().parent_path() / "uv-calls.txt"; }
    /// A uv script that records its --python choice, then runs `body`.
    std::string uv_script(const std::string& body) const {
        // "$6", the script's sixth argument, is recorded as the --python choice, one line per run,
        // so the file lists runs in order, for example "3.12\n" for a single run.
        return "#!/bin/sh\necho \"$6\" >> '" + uv_calls().string() + "'\n" + body;
    }
};

using Messages = std::vector<std::string>;

// A runtime already in place leads to no events and no HTTP requests, and npx_path is reported as
// bin/node.
TEST(EnsureDependencies, UsableRuntimeNeedsNothing) {
    InstallFixture f;
    write_usable_runtime(f.node_dir);
    auto result = ensure_dependencies(f.app, false);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->messages, Messages{"Node.js runtime already available."});
    EXPECT_TRUE(f.app.events().empty());
    EXPECT_TRUE(result->status.node_ready);
    EXPECT_EQ(result->status.npx_path, f.node_dir / "bin/node");
    EXPECT_TRUE(f.server.requests().empty());
}

TEST(EnsureDependencies, BrokenRuntimeIsRemovedAndInstalledAgain) {
    InstallFixture f;
    f.serve_node();
    // bin/node is present but npx-cli.js is not, which triggers the repair path that clears the
    // folder first.
    write_file(f.node_dir / "bin/node", std::string(1'000'001, 'o'));  // npx-cli.js missing
    write_file(f.node_dir / "leftover.txt", "old");
    auto result = ensure_dependencies(f.app, false);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->messages, (Messages{"Repairing broken Node.js install...",
                                          "Installing Node.js 22.15.0...", "Node.js installed."}));
    EXPECT_EQ(f.progress(), (Messages{"Installing Node.js 22.15.0...",
                                      "Downloading Node.js 22.15.0 (this may take a minute)...",
                                      "Extracting Node.js runtime...",
                                      "Verifying Node.js installation...", "Node.js installed."}));
    // The leftover file proves the old folder was removed, and exactly one entry in runtime/
    // proves no staging folder survived the swap.
    EXPECT_FALSE(fs::exists(f.node_dir / "leftover.txt"));
    EXPECT_EQ(std::distance(fs::directory_iterator(f.node_dir.parent_path()), {}), 1)
        << "no staging folder stays";
    EXPECT_TRUE(fs::exists(f.node_dir / "lib/node_modules/npm/bin/npx-cli.js"));

    // A runtime folder without bin is unpacked into as it is, without a repair.
    fs::remove_all(f.node_dir);
    write_file(f.node_dir / "keep.txt", "kept");
    result = ensure_dependencies(f.app, false);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->messages, (Messages{"Installing Node.js 22.15.0...", "Node.js installed."}));
    EXPECT_EQ(read_file_text(f.node_dir / "keep.txt"), "kept");
}

TEST(EnsureDependencies, RemovesStagingFoldersThatNoInstallHolds) {
    InstallFixture f;
    write_usable_runtime(f.node_dir);
    const fs::path runtime = f.node_dir.parent_path();
    // What killed installs leave: a half-unpacked runtime, a half-written uv, a broken
    // runtime whose removal was cut short.
    write_file(runtime / ".staging-node-0123456789abcdef/bin/node", "half");
    // Stale staging names follow ".staging-<kind>-" plus 16 lowercase hex digits, in runtime/ for
    // node, in runtime/uv for uv, and ".staging-removed-node-" for an interrupted removal.
    write_file(runtime / "uv/.staging-uv-0123456789abcdef/uv", "half");
    write_file(runtime / ".staging-removed-node-0123456789abcdef/bin/node", "old");
    // Same prefix but a plain file, so it must survive.
    write_file(runtime / ".staging-file", "a file of that name is not a staging folder");
    // The user's folders whose names only look like staging names.
    const std::vector<fs::path> users = {
        runtime / ".staging-notes",
        runtime / ".staging-node-backup",
        runtime / ".staging-other-0123456789abcdef",
        runtime / ".staging-node-0123456789ABCDEF",
        runtime / ".staging-node-0123456789abcde",
        runtime / ".staging-removed-0123456789abcdef",
        runtime / "uv/.staging-notes",
    };
    for (const fs::path& folder : users) write_file(folder / "mine.txt", "mine");
    // held stays alive to the end of the test, so its folder counts as in use and the cleanup must
    // leave it and its contents alone.
    auto held = StagingFolder::create(runtime, "node");
    ASSERT_TRUE(held) << held.error();
    write_file(held->path() / "bin/node", "in progress");

    auto result = ensure_dependencies(f.app, false);
    ASSERT_TRUE(result) << result.error();
    std::vector<fs::path> left;
    // runtime/uv must still exist after cleanup even though its only stale staging folder was
    // removed.
    for (const auto& entry : fs::directory_iterator(runtime)) left.push_back(entry.path());
    for (const auto& entry : fs::directory_iterator(runtime / "uv")) left.push_back(entry.path());
    std::sort(left.begin(), left.end());
    std::vector<fs::path> kept = {held->path(), runtime / ".staging-file", runtime / "node",
                                  runtime / "uv"};
    kept.insert(kept.end(), users.begin(), users.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept);
    for (const fs::path& folder : users) EXPECT_EQ(read_file_text(folder / "mine.txt"), "mine");
    EXPECT_EQ(read_file_text(held->path() / "bin/node"), "in progress");
}

TEST(EnsureDependencies, DownloadsUvAndInstallsTheNotebooklmTools) {
    InstallFixture f;
    write_usable_runtime(f.node_dir);
    f.serve_uv(f.uv_script(
        "touch \"$UV_TOOL_BIN_DIR/notebooklm-mcp\" \"$UV_TOOL_BIN_DIR/nlm\"\necho installed\n"));
    // true asks for the NotebookLM tools; uv is downloaded because none is on PATH.
    auto result = ensure_dependencies(f.app, true);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->messages,
              (Messages{"Node.js runtime already available.", "Installing notebooklm-mcp-cli...",
                        "NotebookLM MCP CLI installed."}));
    EXPECT_EQ(
        f.progress(),
        (Messages{"Installing notebooklm-mcp-cli...", "Installing uv package manager...",
                  "uv installed.",
                  "Downloading Python 3.12 and NotebookLM MCP CLI (this may take a minute)...",
                  "NotebookLM MCP CLI installed."}));
    const fs::path uv = f.home.app_data() / "runtime/uv/uv";
    struct stat info {};
    ASSERT_EQ(::stat(uv.c_str(), &info), 0);
    // Only the permission bits are compared; 0755 comes from the installer, since the archive held
    // uv as 0644.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_FALSE(fs::exists(uv.parent_path() / "uvx"));
    // Exactly one uv run, with --python 3.12, so no retry happened.
    EXPECT_EQ(read_file_text(f.uv_calls()), "3.12\n");
    EXPECT_TRUE(result->status.notebooklm_ready);
    EXPECT_EQ(result->status.uv_path, uv);

    // Installed once, never fetched again.
    size_t requests = f.server.requests().size();
    result = ensure_dependencies(f.app, true);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->messages, (Messages{"Node.js runtime already available.",
                                          "NotebookLM MCP CLI already installed."}));
    EXPECT_EQ(f.server.requests().size(), requests);
}

TEST(EnsureDependencies, UvArchiveMustMatchItsPublishedDigest) {
    InstallFixture f;
    write_usable_runtime(f.node_dir);
    // 64 'a' characters form a well-formed hex digest that cannot match the archive.
    f.serve_uv(f.uv_script("exit 0\n"), std::string(64, 'a'));
    auto result = ensure_dependencies(f.app, true);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().find("uv") != std::string::npos) << result.error();
    EXPECT_FALSE(fs::exists(f.home.app_data() / "runtime/uv/uv"));
    // No calls file shows the mismatched uv was never executed.
    EXPECT_FALSE(fs::exists(f.uv_calls()));

    // A missing digest file is a failure in itself; the error carries the HTTP status.
    f.server.serve(std::string(kUvPath) + ".sha256", "not found", 404);
    result = ensure_dependencies(f.app, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to download uv: HTTP 404 Not Found");
    EXPECT_FALSE(fs::exists(f.home.app_data() / "runtime/uv/uv"));
}

// Each case fakes a failing uv on PATH, and the expected runs are compared. When calls is empty,
// the expected list is 3.12, then the downloaded Python if present, then the system Python. For
// example, "version link" expects three runs, while "os error 448" (no downloaded Python) expects
// two. Text with no known phrase gives one run and no hint.
TEST(EnsureDependencies, UvFailuresRetryOnlyOnTheKnownPhrases) {
    const std::string hint = junction_hint("os error 448");
    struct Case {
        const char* name;
        std::string stderr_text;  // of every uv run
        bool downloaded_python;
        std::string python312;  // body of a fake python3.12
        std::string calls;
        std::string error;
    };
    const Case cases[] = {
        {"no phrase", "boom\n  ", true, "", "3.12\n",
         "Failed to install notebooklm-mcp-cli: boom\n  "},
        {"empty standard error", "", true, "", "3.12\n", "Failed to install notebooklm-mcp-cli: "},
        {"mount point, nothing to retry with", "error: Untrusted Mount Point\n", false,
         "#!/nonexistent/interpreter\n", "3.12\n",
         "Failed to install notebooklm-mcp-cli: error: Untrusted Mount Point\n" + hint},
        {"version link, both retries", "FAILED to create Python minor version link\n", true,
         "SYSTEM", "",
         "Failed to install notebooklm-mcp-cli: FAILED to create Python minor version link\n"},
        {"os error 448, system Python only", "x (os error 448)", false, "SYSTEM", "",
         "Failed to install notebooklm-mcp-cli: x (os error 448)" + hint},
    };
    for (const Case& c : cases) {
        InstallFixture f;
        write_usable_runtime(f.node_dir);
        std::string quoted;
        // Each single quote becomes '\'' so the whole text can sit inside one single-quoted shell
        // argument to printf.
        for (char ch : c.stderr_text)
            quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        // A uv found on PATH is used in place of a download, as the later check that runtime/uv
        // was never created shows.
        f.home.fake_program("uv", f.uv_script("printf '%s' '" + quoted + "' >&2\nexit 2\n"));
        const fs::path downloaded =
            f.home.app_data() / "uv/python/cpython-3.12.8-macos-x86_64-none/bin/python3.12";
        if (c.downloaded_python) write_file(downloaded, "");
        const fs::path system = f.home.path() / "system-python3.12";
        write_file(system, "");
        // "SYSTEM" marks cases where python3.12 prints the system Python's path; otherwise a given
        // body replaces python3.12, and an empty body leaves it out.
        if (c.python312 == "SYSTEM") {
            f.home.fake_program("python3.12", "echo '" + system.string() + "'\n");
        } else if (!c.python312.empty()) {
            f.home.fake_program("python3.12", c.python312);
        }
        // python3 always prints the system path; even so, the mount-point case expects a single
        // run.
        f.home.fake_program("python3", "echo '" + system.string() + "'\n");

        auto result = ensure_dependencies(f.app, true);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        std::string calls = c.calls;
        if (calls.empty()) {
            calls = "3.12\n";
            if (c.downloaded_python) calls += downloaded.string() + "\n";
            calls += system.string() + "\n";
        }
        EXPECT_EQ(read_file_text(f.uv_calls()), calls) << c.name;
        EXPECT_FALSE(fs::exists(f.node_dir.parent_path() / "uv")) << "uv was on PATH";
    }
}

// uv exits 0 but creates nothing, and the missing notebooklm-mcp under app_data/bin turns that
// success into an error.
TEST(EnsureDependencies, SuccessWithoutTheBinaryIsAnError) {
    InstallFixture f;
    write_usable_runtime(f.node_dir);
    f.home.fake_program("uv", f.uv_script("exit 0\n"));
    auto result = ensure_dependencies(f.app, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Expected NotebookLM MCP binary at " +
                                  (f.home.app_data() / "bin/notebooklm-mcp").string());
}

TEST(EnsureDependencies, RunsNeverOverlap) {
    InstallFixture f;
    write_usable_runtime(f.node_dir);
    // A uv that notices a second uv running beside it. It installs nothing, so each run goes
    // on to uv.
    const fs::path busy = f.home.path() / "busy";
    // mkdir fails if the folder already exists, so a second uv running at the same time exits 3
    // with "overlap"; the 0.2 second sleep keeps the folder held long enough for overlap to show.
    f.home.fake_program("uv", f.uv_script("mkdir '" + busy.string() +
                                          "' || { echo overlap >&2; exit 3; }\n"
                                          "sleep 0.2\nrmdir '" +
                                          busy.string() + "'\nexit 0\n"));
    Result<DependencyInstallResult> first, second;
    std::thread other([&] { first = ensure_dependencies(f.app, true); });
    second = ensure_dependencies(f.app, true);
    other.join();
    // Both runs must end with the missing-binary error, never the overlap error, which shows the
    // two calls ran uv one after the other.
    for (const auto* result : {&first, &second}) {
        ASSERT_FALSE(*result);
        EXPECT_TRUE(result->error().starts_with("Expected NotebookLM MCP binary at "))
            << result->error();
    }
}

TEST(InstallDependenciesCommand, AnswersStatusThenMessages) {
    TempHome home;
    write_usable_runtime(home.app_data() / "runtime/node");
    // The command runs through run_invoke with installNotebooklm false, so only the Node check
    // runs.
    testing::InvokeResult result =
        testing::run_invoke({"install_dependencies", R"({"installNotebooklm":false})"});
    EXPECT_EQ(result.exit_code, 0) << result.stdout_text;
    const std::string node = (home.app_data() / "runtime/node/bin/node").string();
    // Status fields are listed in a fixed order, and the paths for unready tools are null.
    EXPECT_EQ(result.payload(),
              "{\"status\":{\"node_ready\":true,\"npx_path\":\"" + node +
                  "\",\"uv_ready\":false,\"uv_path\":null,\"notebooklm_ready\":false,"
                  "\"notebooklm_mcp_path\":null,\"nlm_path\":null,\"details\":[]},"
                  "\"messages\":[\"Node.js runtime already available.\"]}");
    EXPECT_NE(read_file_text(home.log_file()).find("[INFO] Installing bundled dependencies\n"),
              std::string::npos);
    // Progress events would appear on stderr, and an installed runtime sends none.
    EXPECT_EQ(result.stderr_text, "") << "no progress event";

    // The log is removed first so the later absence check shows the bad call logged nothing.
    fs::remove(home.log_file());
    testing::InvokeResult wrong =
        testing::run_invoke({"install_dependencies", R"({"installNotebooklm":"true"})"});
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_EQ(wrong.payload(),
              "\"invalid args `installNotebooklm` for command `install_dependencies`: invalid "
              "type: string "
              "\\\"true\\\", expected a boolean\"");
    EXPECT_FALSE(fs::exists(home.log_file())) << "nothing logged";
}

}  // namespace
}  // namespace tavrin
