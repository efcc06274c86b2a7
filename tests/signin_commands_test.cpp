/*
 * Tests the OAuth sign-in, check and disconnect commands against a fake Node.js placed on PATH
 * inside a temporary home. FakeNode puts an npx-cli.js where an installed npm keeps it and
 * replaces node with a shell script. That script logs its arguments to runs.txt, then runs a
 * case's body, with $TOKENS and $LOCK naming the token and lock files for the endpoint's digest.
 * The sign-in cases reset the auth folder and the run log, install a body, run the command, and
 * compare the exit code, the JSON answer and the number of tool starts. Separate tests cover the
 * single retry after a port conflict, the time limit, a PATH without node, and checking and
 * clearing stored tokens.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/log.hpp"
#include "shell/headless/headless_app.hpp"
#include "signin/oauth.hpp"
#include "support/test_env.hpp"

namespace tavrin::testing {
namespace {

// Endpoint URLs: the token and lock files are named by endpoint_digest of these, and each recorded
// run ends with the URL it was given.
constexpr const char* kQuorvelUrl = "https://mcp.quorvelhq.ai/mcp";
constexpr const char* kNotionUrl = "https://mcp.notion.com/mcp";

// A fake node on PATH with npm's npx-cli.js beside it, as an installed Node.js has it. The
// node script gets the body to run; it records each run's arguments in runs.txt.
class FakeNode {
  public:
    // npx-cli.js goes under the parent of bin, as in a Node.js install tree. runs.txt sits outside
    // the home, so clearing .mcp-auth between cases leaves it alone.
    explicit FakeNode(const TempHome& home) : home_(home) {
        npx_ = home.bin().parent_path() / "lib/node_modules/npm/bin/npx-cli.js";
        write_file(npx_, "// npx\n");
        runs_ = home.path().parent_path() / "runs.txt";
    }
    /// The node script: records its arguments, then runs `body`. $TOKENS and $LOCK name the
    /// endpoint's files in one version folder.
    void script(const std::string& url, const std::string& body) const {
        // The token and lock files live in this one version folder; a token written anywhere else
        // would not be found by the command.
        const fs::path dir = home_.path() / ".mcp-auth/mcp-remote-0.1.29";
        fs::create_directories(dir);
        const std::string digest = endpoint_digest(url);
        // Each start of node appends one line with its arguments, so two starts leave the argument
        // line twice in runs.txt.
        home_.fake_program("node", "echo \"$*\" >> '" + runs_.string() + "'\n" + "TOKENS='" +
                                       (dir / (digest + "_tokens.json")).string() + "'\nLOCK='" +
                                       (dir / (digest + "_lock.json")).string() + "'\n" + body);
    }
    std::string runs() const { return read_file_text(runs_); }
    const fs::path& npx() const { return npx_; }

  private:
    // Held by reference: the TempHome must outlive this FakeNode.
    const TempHome& home_;
    fs::path npx_;
    fs::path runs_;
};

// Payloads are JSON text, so an expected message is compared in its encoded form, with quotes and
// escapes added.
std::string json_text(const std::string& text) { return nlohmann::json(text).dump(); }

// Builds the expected failure message; the detail follows after one space only when non-empty. For
// example, failed("Quorvel", 3, "boom") ends "...try again. boom", while an empty detail ends at
// "try again.".
std::string failed(const std::string& label, int code, const std::string& detail) {
    std::string text = label + " OAuth failed (exit " + std::to_string(code) +
                       "). Complete sign-in in your browser and try again.";
    return detail.empty() ? text : text + " " + detail;
}

// Success is decided by a non-empty access_token in the token file, whatever the tool's exit code;
// the cases also show which output becomes the detail and when the tool is started again.
TEST(SignInFlow, RunsTheToolAndReportsByTheStoredToken) {
    TempHome home;
    FakeNode node(home);
    const std::string no_tokens =
        std::string(
            "OAuth process completed but no local tokens were found. Connect your account for ") +
        kQuorvelUrl + " to store OAuth tokens locally.";
    const std::string background =
        "A previous sign-in attempt left a background Node process running. Close any orphaned "
        "Node "
        "windows, reopen Tavrin, and try Connect again.";
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        std::string answer;
        // Set to 2 only for the port-conflict case, where the tool is started a second time.
        int runs = 1;  // how often the tool was started
    };
    // An empty access_token counts as no token. A run killed by a signal reports exit -1. Standard
    // error is trimmed and used as the detail, and standard output only when standard error is
    // blank. A port conflict gets one retry and the background-process message. A sign-in pending
    // elsewhere gets its own message and no retry.
    const Case cases[] = {
        {"token written", "echo '{\"access_token\":\"t\"}' > \"$TOKENS\"\necho done\n", true,
         "Quorvel account connected."},
        {"token written although the tool failed",
         "echo '{\"access_token\":\"t\"}' > \"$TOKENS\"\nexit 7\n", true,
         "Quorvel account connected."},
        // The writer waits for the tool to be gone, then writes well within the re-check.
        {"token written just after exit 0",
         "( while kill -0 $$ 2>/dev/null; do sleep 0.01; done; sleep 0.1;"
         " echo '{\"access_token\":\"t\"}' > \"$TOKENS\" ) </dev/null >/dev/null 2>&1 &\nexit 0\n",
         true, "Quorvel account connected."},
        {"exit 0 without a token", "echo '{\"access_token\":\"\"}' > \"$TOKENS\"\n", false,
         no_tokens},
        {"ended by a signal", "kill -9 $$\n", false, failed("Quorvel", -1, "")},
        {"standard error is the detail", "echo out\necho '  boom  ' >&2\nexit 3\n", false,
         failed("Quorvel", 3, "boom")},
        {"standard output when standard error is blank",
         "echo '  only out '\necho '   ' >&2\nexit 1\n", false, failed("Quorvel", 1, "only out")},
        {"port conflict twice",
         "echo 'Error: listen EADDRINUSE: address already in use' >&2\nexit 1\n", false,
         failed("Quorvel", 1, background), 2},
        // Not ours to clean up or retry, even where the trace mentions the port.
        {"a sign-in pending in another instance",
         "echo 'Error: Authentication is STILL pending in another instance on port 3334.' >&2\n"
         "echo '    at follow (chunk.js:1:1) EADDRINUSE' >&2\nexit 1\n",
         false,
         failed("Quorvel", 1,
                "Another sign-in for this server is waiting in a browser (perhaps started by "
                "Claude Desktop). Finish or close it, then press Connect again.")},
    };
    // The one line each start of the fake node records: the npx-cli.js path, then the tool's
    // arguments, the URL and the auth timeout. The trailing newline comes from echo.
    const std::string args = node.npx().string() + " -y -p mcp-remote@latest mcp-remote-client " +
                             kQuorvelUrl + " --auth-timeout 300\n";
    for (const Case& c : cases) {
        // Cleared before each case so that a token left by an earlier case cannot make a later
        // case succeed.
        fs::remove_all(home.path() / ".mcp-auth");
        // Removed so that the runs check counts only this case's starts.
        fs::remove(home.path().parent_path() / "runs.txt");
        node.script(kQuorvelUrl, c.body);
        InvokeResult result = run_invoke({"run_quorvel_oauth"});
        EXPECT_EQ(result.exit_code, c.ok ? 0 : 1) << c.name;
        EXPECT_EQ(result.payload(), json_text(c.answer)) << c.name;
        // Two recorded lines mean the command started the tool again after the first failure.
        EXPECT_EQ(node.runs(), c.runs == 2 ? args + args : args) << c.name;
    }
}

// The first run marks itself with $LOCK.seen, writes a lock naming PID 4321, and fails with an
// upper- and lower-case mix of EADDRINUSE. The second run sees the marker and stores a token.
TEST(SignInFlow, RetriesOnceAfterAPortConflictWithOneCleanUp) {
    TempHome home;
    FakeNode node(home);
    const fs::path kills = home.path().parent_path() / "kills.txt";
    // kill on PATH becomes a script that records its arguments, so the cleanup of the PID in the
    // lock is checked without signalling a real process.
    home.fake_program("kill", "echo \"$*\" >> '" + kills.string() + "'\n");
    // The first run leaves a lock naming its helper and fails on the port; the second signs in.
    node.script(kNotionUrl,
                "if [ -e \"$LOCK.seen\" ]; then echo '{\"access_token\":\"n\"}' > \"$TOKENS\"; "
                "echo signed in; "
                "exit 0; fi\n"
                "touch \"$LOCK.seen\"\necho '{\"pid\":4321}' > \"$LOCK\"\n"
                "echo 'Error: listen eAddrInUse 127.0.0.1:3334' >&2\nexit 1\n");
    InvokeResult result = run_invoke({"run_notion_oauth"});
    EXPECT_EQ(result.exit_code, 0) << result.stdout_text;
    EXPECT_EQ(result.payload(), "\"Notion account connected.\"");
    // A single line: the stale helper was stopped exactly once, with -9, before the retry.
    EXPECT_EQ(read_file_text(kills), "-9 4321\n");

    const std::string log = read_file_text(home.log_file());
    EXPECT_TRUE(appears_in_order(
        log, {"[INFO] Starting Notion OAuth flow\n",
              "[INFO] Starting Notion OAuth flow via mcp-remote-client using " +
                  (home.bin() / "node").string() + " " + node.npx().string() + "\n",
              "[WARN] Notion OAuth hit a stale callback port; cleaning up and retrying once\n",
              "[INFO] Stopping stale OAuth helper process PID 4321\n",
              "[INFO] Notion OAuth stdout: signed in\n\n"}));
    // The failed first run's standard error must not reach the log; only the output of the
    // successful run is logged.
    EXPECT_EQ(log.find("OAuth stderr"), std::string::npos)
        << "only the last run's output is logged";
}

// Calls connect_oauth_account directly with a one-second limit; the fake client starts a process
// group that never ends and writes the group's id to pid_file.
TEST(SignInFlow, AClientStillRunningAtTheTimeLimitIsStopped) {
    using namespace std::chrono_literals;
    TempHome home;
    FakeNode node(home);
    // Captures log output in this process, since the call is made in-process rather than through
    // run_invoke.
    LogCapture log;
    const fs::path pid_file = home.path().parent_path() / "pid";
    node.script(kQuorvelUrl, endless_child(pid_file, false));
    HeadlessApp app;
    auto answer = connect_oauth_account(app, kQuorvelUrl, "Quorvel", 1s);
    const int group = read_pid(pid_file);
    ASSERT_GT(group, 0);
    // The whole group, not only the client, must be gone within 5 seconds of the limit.
    EXPECT_TRUE(within(5s, [&] { return running_in_group(group).empty(); }));
    ::kill(-group, SIGKILL);
    ASSERT_FALSE(answer);
    // A stopped client reports exit -1, and the detail names the limit in seconds, here singular.
    EXPECT_EQ(answer.error(), failed("Quorvel", -1, "The sign-in did not finish within 1 second."));
    EXPECT_TRUE(appears_in_order(
        log.text(),
        {"[WARN] Quorvel OAuth did not finish within 1 second; stopped the sign-in client\n",
         "[INFO] Quorvel OAuth stdout: waiting\n"}));
}

// PATH holds only the empty bin folder, so no node can be found. PATH is restored right after the
// run so that later commands see the real one.
TEST(SignInFlow, WithoutNodeNothingRuns) {
    TempHome home;
    const std::string saved = std::getenv("PATH");
    setenv("PATH", home.bin().c_str(), 1);
    InvokeResult result = run_invoke({"run_quorvel_oauth"});
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.payload(),
              "\"Node.js runtime is not available. Run Install / repair first.\"");
}

// Only the kNotionUrl endpoint has tokens, so the two check commands differ. Lookup goes by the
// configured URL's digest: pointing quorvel_mcp_url at kNotionUrl makes check_quorvel_oauth find
// those tokens.
TEST(SignInCommands, CheckAndDisconnectBothServices) {
    TempHome home;
    const fs::path dir = home.path() / ".mcp-auth/mcp-remote-0.1.29";
    write_file(dir / (endpoint_digest(kNotionUrl) + "_tokens.json"), R"({"access_token":"n"})");
    write_file(dir / (endpoint_digest(kNotionUrl) + "_client_info.json"), "{}");

    EXPECT_EQ(run_invoke({"check_notion_oauth"}).payload(),
              std::string("[true,\"OAuth tokens found locally for ") + kNotionUrl + ".\"]");
    EXPECT_EQ(run_invoke({"check_quorvel_oauth"}).payload(),
              std::string("[false,\"Connect your account for ") + kQuorvelUrl +
                  " to store OAuth tokens locally.\"]");
    EXPECT_EQ(run_invoke(
                  {"--config", "quorvel_mcp_url=" + std::string(kNotionUrl), "check_quorvel_oauth"})
                  .payload()
                  .substr(0, 5),
              "[true");

    // Disconnecting removes both the token and client_info files, leaving the version folder
    // empty, and logs which URL was cleared.
    InvokeResult cleared = run_invoke({"disconnect_notion_oauth"});
    EXPECT_EQ(cleared.stdout_text, "ok null\n");
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EQ(run_invoke({"check_notion_oauth"}).payload().substr(0, 6), "[false");
    EXPECT_NE(read_file_text(home.log_file())
                  .find(std::string("[INFO] Cleared OAuth session for ") + kNotionUrl),
              std::string::npos);

    fs::remove_all(home.path() / ".mcp-auth");
    // With no .mcp-auth folder, disconnecting still answers ok null and logs no clearing line.
    EXPECT_EQ(run_invoke({"disconnect_quorvel_oauth"}).stdout_text, "ok null\n");
    EXPECT_EQ(read_file_text(home.log_file())
                  .find(std::string("Cleared OAuth session for ") + kQuorvelUrl),
              std::string::npos)
        << "nothing to clear, nothing logged";
}

}  // namespace
}  // namespace tavrin::testing
