/*
 * Checks the helpers that run node scripts, npm and tsc, the merging of a program's two output
 * streams, and the nlm login check. Each run goes through fake_node, a shell script used as node
 * that sources its first argument. Each test therefore writes its "script" as shell lines and
 * reads back the arguments, PATH, working folder, output and exit code.
 */
#include <gtest/gtest.h>

#include "deps/node_process.hpp"
#include "shell/headless/headless_app.hpp"
#include "support/test_env.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file_text;
using testing::TempHome;
using testing::write_file;

// A stand-in for node that runs its script argument as shell code, so each test writes
// the "JavaScript" it needs as a few shell lines.
fs::path fake_node(const fs::path& folder) {
    fs::path node = folder / "node";
    // The script is sourced after shift, so it sees the remaining arguments as "$@". owner_all
    // makes the file executable.
    write_file(node, "#!/bin/sh\nscript=\"$1\"; shift\n. \"$script\"\n");
    fs::permissions(node, fs::perms::owner_all);
    return node;
}

TEST(RunNodeScript, PutsNodesFolderFirstOnPath) {
    TempHome home;
    fs::path node = fake_node(home.path() / "a/b");
    write_file(home.path() / "show.js", "printf '%s|' \"$@\"; echo \"$PATH\"; pwd\n");
    fs::path folder = home.path() / "a/b";

    setenv("PATH", "/usr/bin:/bin", 1);
    // With PATH set to "/usr/bin:/bin", the node folder is put in front. The working folder passed
    // here becomes the script's pwd.
    auto shown = run_node_script(node, home.path() / "show.js", {"x", "y z"}, home.path(), "npx");
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(shown->stdout_text,
              "x|y z|" + folder.string() + ":/usr/bin:/bin\n" + home.path().string() + "\n");

    unsetenv("PATH");
    auto alone = run_node_script(node, home.path() / "show.js", {}, std::nullopt, "npx");
    ASSERT_TRUE(alone) << alone.error();
    // With PATH unset, PATH holds only the node folder. printf '%s|' with no arguments still
    // prints one "|", so the first line is "|" followed by the folder.
    EXPECT_EQ(alone->stdout_text.substr(0, alone->stdout_text.find('\n')), "|" + folder.string());
}

TEST(RunNodeScript, FailedStartNamesTheLabel) {
    TempHome home;
    auto missing = run_node_script(home.path() / "no/node", home.path() / "x.js", {}, std::nullopt, "tsc");
    EXPECT_EQ(missing.error(), "Failed to launch bundled Node.js/tsc: No such file or directory (os error 2)");
}

class RunNpm : public ::testing::Test {
protected:
    TempHome home;
    fs::path work = home.path() / "w";
    NodePaths node{fake_node(home.path() / "node/bin"),
                   home.path() / "node/lib/node_modules/npm/bin/npx-cli.js"};

    void SetUp() override { fs::create_directories(work); }
    void npm_script(const std::string& body) {
        // The npm CLI is looked up as npm-cli.js in the folder of npx_cli, so the body is written
        // there.
        write_file(node.npx_cli, "");
        write_file(node.npx_cli.parent_path() / "npm-cli.js", body);
    }
};

TEST_F(RunNpm, FailureTextsCarryTheFolderExitCodeAndBothOutputs) {
    struct Case {
        const char* script;
        std::string expected;
    };
    // The failure text is "npm ci failed in <folder> (exit N)." followed by stdout and stderr
    // joined untrimmed, as in "x\n" + "y". A process killed by a signal reports exit -1, and no
    // output leaves only the newline.
    const Case cases[] = {
        {"printf 'x\\n'; printf 'y' >&2; exit 1\n",
         "npm ci failed in " + work.string() + " (exit 1).\nx\ny"},
        {"echo out; kill -KILL $$\n", "npm ci failed in " + work.string() + " (exit -1).\nout\n"},
        {"exit 7\n", "npm ci failed in " + work.string() + " (exit 7).\n"},
    };
    for (const Case& c : cases) {
        npm_script(c.script);
        auto run = run_npm(node, {"ci", "--no-audit"}, work);
        ASSERT_FALSE(run) << c.script;
        EXPECT_EQ(run.error(), c.expected);
    }
}

TEST_F(RunNpm, SuccessAnswersTheOutputAndMissingNpmIsNamed) {
    npm_script("echo \"npm $*\"; pwd\n");
    auto run = run_npm(node, {"run", "build"}, work);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->stdout_text, "npm run build\n" + work.string() + "\n");

    fs::remove(node.npx_cli.parent_path() / "npm-cli.js");
    EXPECT_EQ(run_npm(node, {"ci"}, work).error(), "Bundled npm CLI was not found.");
    // With npx_cli set to "/", the lookup beside it fails too.
    EXPECT_EQ(run_npm({node.node, "/"}, {"ci"}, work).error(), "Bundled npm CLI was not found.");
}

TEST(RunTsc, FailsUnlessTheCompilerSucceeds) {
    TempHome home;
    fs::path node = fake_node(home.path() / "bin");
    write_file(home.path() / "tsc.js", "[ \"$1\" = -p ] || exit 2; echo \"error TS2304\"; exit 2\n");
    EXPECT_EQ(run_tsc(node, home.path() / "tsc.js", {"-p", "."}, home.path()).error(),
              "tsc failed in " + home.path().string() + " (exit 2).\nerror TS2304\n");
    write_file(home.path() / "tsc.js", "exit 0\n");
    EXPECT_TRUE(run_tsc(node, home.path() / "tsc.js", {}, home.path()));
}

TEST(MergeOutput, JoinsWhatIsNotBlank) {
    struct Case {
        const char* out;
        const char* err;
        const char* merged;
    };
    // stdout and stderr are joined and the whole is trimmed at both ends, Unicode spaces included.
    // So "  a" and "b  " give "ab", not two lines.
    const Case cases[] = {
        {"ok\n", "  ", "ok"},
        {"a\n", "b\n", "a\nb"},
        {"  a", "b  ", "ab"},
        {"", "\n only error \n", "only error"},
        {" \t", "\n", ""},
        {"\u00A0ok\u2003", "\u3000", "ok"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(merge_output({0, c.out, c.err}), c.merged) << c.out << "|" << c.err;
    }
}

TEST(NlmLoginCheck, RunsLoginCheckAndMergesItsOutput) {
    TempHome home;
    HeadlessApp app;
    EXPECT_EQ(nlm_login_check(app).error(), "NotebookLM CLI (nlm) is not installed.");

    home.fake_program("nlm", "[ \"$*\" = \"login --check\" ] || exit 9\nexit 1\n");
    // The fake exits 9 unless it is called with "login --check". Exit 1 means signed out, with the
    // empty merged output as the message.
    EXPECT_EQ(nlm_login_check(app).value(), AuthStatus(false, ""));

    home.fake_program("nlm", "echo 'Authenticated as someone'\necho ' ' >&2\n");
    EXPECT_EQ(nlm_login_check(app).value(), AuthStatus(true, "Authenticated as someone"));

    // A file that exists but cannot be executed is a run error, not a signed-out status.
    write_file(home.app_data() / "bin/nlm", "not executable");
    EXPECT_EQ(nlm_login_check(app).error(), "Failed to run nlm: Permission denied (os error 13)");
}

TEST(LogNlmOutput, LogsOnlyStreamsThatAreNotBlank) {
    LogCapture log;
    log_nlm_output({1, "   ", "err\n"});
    const std::string text = log.text();
    EXPECT_EQ(text.find("stdout"), std::string::npos) << text;
    // Blank streams are skipped. A logged stream keeps its own trailing newline, so "err\n" ends
    // in two.
    EXPECT_TRUE(text.ends_with("] [INFO] nlm login stderr: err\n\n")) << text;

    log_nlm_output({0, "out", ""});
    EXPECT_TRUE(log.text().ends_with("] [INFO] nlm login stdout: out\n"));
}

}  // namespace
}  // namespace tavrin
