/*
 * Checks the OAuth helpers that work on the ".mcp-auth" folder in the home folder: the endpoint
 * digest, the port-in-use test of error text, the search for an access token, the clearing of an
 * endpoint's files, and the stopping of stale helper processes. Files sit in
 * "mcp-remote-<version>" folders and are named "<digest>_<kind>.json". Each check therefore spans
 * all version folders and touches only the tested URL's digest. Process stopping is observed
 * through fake lsof and kill programs that record their calls.
 */
#include "signin/oauth.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_env.hpp"

namespace tavrin {
namespace {

using testing::read_file_text;
using testing::TempHome;
using testing::write_file;
namespace fs = std::filesystem;

constexpr const char* kUrl = "https://mcp.quorvelhq.ai/mcp";
constexpr const char* kDigest = "d047ecadc45733b14f148cbde23ff7b8";

// The folder for one helper version, as the helpers scan it.
fs::path version_dir(const TempHome& home, const std::string& version) {
    return home.path() / ".mcp-auth" / ("mcp-remote-" + version);
}

TEST(EndpointDigest, IsLowerHexMd5OfTheExactUrl) {
    EXPECT_EQ(endpoint_digest(kUrl), kDigest);
    // The URL is hashed exactly as given, so a trailing slash gives a different file name.
    EXPECT_EQ(endpoint_digest("https://mcp.quorvelhq.ai/mcp/"), "ecd87f4e6d209cf5bd5c1158d5846c04");
}

TEST(PortInUse, MatchesEitherPhraseInAnyCase) {
    EXPECT_TRUE(is_port_in_use_error("Error: listen EADDRINUSE: address 127.0.0.1:3334"));
    EXPECT_TRUE(is_port_in_use_error("eAdDrInUsE"));
    EXPECT_TRUE(is_port_in_use_error("bind: Address Already In Use\n"));
    // Only "EADDRINUSE" or "address already in use" match, in any case. Dropping "already" fails,
    // and so does empty text.
    EXPECT_FALSE(is_port_in_use_error("address in use"));
    EXPECT_FALSE(is_port_in_use_error(""));
}

TEST(HasLocalTokens, LooksForANonEmptyAccessTokenInEveryVersionFolder) {
    TempHome home;
    const std::string signed_out =
        std::string("Connect your account for ") + kUrl + " to store OAuth tokens locally.";
    EXPECT_EQ(has_local_tokens(kUrl), AuthStatus(false, signed_out)) << "no .mcp-auth";

    const std::string token_file = std::string(kDigest) + "_tokens.json";
    struct Case {
        std::string content;
        bool connected;
    };
    // Signed in needs a JSON object whose access_token is a non-empty string, and whitespace
    // counts as non-empty. A wrong type, a missing key, an array, text that is not JSON, or bytes
    // before or after the object all count as signed out.
    const Case cases[] = {
        {R"({"access_token":"abc"})", true},
        {R"({"access_token":" ","refresh_token":"r"})", true},
        {R"({"access_token":""})", false},
        {R"({"access_token":5})", false},
        {R"({"token":"abc"})", false},
        {R"(["access_token"])", false},
        {"not json", false},
        {std::string("{\"access_token\":\"abc\"}") + '\0' + "x", false},
        {"\xEF\xBB\xBF{\"access_token\":\"abc\"}", false},
    };
    for (const Case& c : cases) {
        write_file(version_dir(home, "0.1.0") / token_file, c.content);
        EXPECT_EQ(has_local_tokens(kUrl).connected, c.connected) << c.content;
    }

    // An empty token in one version folder and a good one in another: signed in.
    write_file(version_dir(home, "0.1.0") / token_file, R"({"access_token":""})");
    write_file(version_dir(home, "0.2.0") / token_file, R"({"access_token":"t"})");
    EXPECT_EQ(has_local_tokens(kUrl),
              AuthStatus(true, std::string("OAuth tokens found locally for ") + kUrl + "."));
    // The same files do not count for the URL with a trailing slash.
    EXPECT_FALSE(has_local_tokens(std::string(kUrl) + "/").connected);
}

TEST(HasLocalTokens, VersionFoldersAreFoldersNamedMcpRemoteFollowingLinks) {
    TempHome home;
    const std::string token_file = std::string(kDigest) + "_tokens.json";
    const fs::path auth = home.path() / ".mcp-auth";
    write_file(auth / "other-0.1.0" / token_file, R"({"access_token":"t"})");
    write_file(auth / "mcp-remote-file", "");
    // A folder with another prefix, and a regular file with the right prefix, are both skipped.
    EXPECT_FALSE(has_local_tokens(kUrl).connected);
    EXPECT_TRUE(list_mcp_remote_dirs(auth).empty());

    write_file(home.path() / "elsewhere" / token_file, R"({"access_token":"t"})");
    // A symlink to a folder counts, and the version part of its name may be empty.
    fs::create_directory_symlink(home.path() / "elsewhere", auth / "mcp-remote-");
    EXPECT_EQ(list_mcp_remote_dirs(auth), std::vector<fs::path>{auth / "mcp-remote-"});
    EXPECT_TRUE(has_local_tokens(kUrl).connected);
}

TEST(ClearOAuthSession, DeletesEveryRegularFileOfTheEndpointOnly) {
    TempHome home;
    // With no .mcp-auth folder there is nothing to delete, and the call still succeeds.
    EXPECT_TRUE(clear_oauth_session(kUrl)) << "no .mcp-auth";

    const std::string prefix = std::string(kDigest) + "_";
    const fs::path a = version_dir(home, "0.1.0");
    const fs::path b = version_dir(home, "0.2.0");
    write_file(a / (prefix + "tokens.json"), "{}");
    write_file(a / (prefix + "lock.json"), "{}");
    write_file(b / (prefix + "client_info.json"), "{}");
    // These are kept: a name without "_" after the digest, another URL's digest, and a directory
    // with the matching prefix. Only matching regular files are deleted.
    write_file(b / (std::string(kDigest) + "tokens.json"), "{}");  // no "_"
    write_file(b / (endpoint_digest("https://other/mcp") + "_tokens.json"), "{}");
    fs::create_directories(b / (prefix + "folder"));

    auto cleared = clear_oauth_session(kUrl);
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_FALSE(fs::exists(a / (prefix + "tokens.json")));
    EXPECT_FALSE(fs::exists(a / (prefix + "lock.json")));
    EXPECT_FALSE(fs::exists(b / (prefix + "client_info.json")));
    EXPECT_TRUE(fs::exists(b / (std::string(kDigest) + "tokens.json")));
    EXPECT_TRUE(fs::exists(b / (endpoint_digest("https://other/mcp") + "_tokens.json")));
    EXPECT_TRUE(fs::is_directory(b / (prefix + "folder")));
}

// Fake lsof and kill that record how they were called.
struct FakeProcessTools {
    explicit FakeProcessTools(const TempHome& home, const std::string& lsof_output)
        : calls(home.path().parent_path() / "calls.txt") {
        write_file(home.path().parent_path() / "lsof-output.txt", lsof_output);
        // The call log and the canned lsof output sit in the parent of the home folder. The fake
        // lsof appends its arguments to the log and prints the output; the fake kill only records.
        home.fake_program("lsof", "echo \"lsof $*\" >> '" + calls.string() + "'\ncat '" +
                                      (home.path().parent_path() / "lsof-output.txt").string() +
                                      "'\n");
        home.fake_program("kill", "echo \"kill $*\" >> '" + calls.string() + "'\n");
    }
    std::string recorded() const { return read_file_text(calls); }
    fs::path calls;
};

TEST(CleanupStaleOAuth, StopsTheHelperAndPortListenersThenDeletesTheLock) {
    TempHome home;
    FakeProcessTools tools(home, "123\n+456\r\nword\n  789  \n-5\n99999999999\n");
    const fs::path lock = version_dir(home, "0.1.0") / (std::string(kDigest) + "_lock.json");
    write_file(lock, R"({"pid":4242,"port":3334,"other":true})");
    const fs::path other =
        version_dir(home, "0.1.0") / (endpoint_digest("https://x/mcp") + "_lock.json");
    write_file(other, R"({"pid":1})");

    cleanup_stale_oauth(kUrl);
    // The lock's pid is killed first, then lsof lists the listeners on its port, then each listed
    // pid is killed. Lines are trimmed of spaces and \r, and a leading '+' is accepted. "word",
    // "-5" and a number too large for a pid are skipped.
    EXPECT_EQ(tools.recorded(),
              "kill -9 4242\nlsof -ti tcp:3334\nkill -9 123\nkill -9 456\nkill -9 789\n");
    EXPECT_FALSE(fs::exists(lock));
    // The lock of another endpoint's digest is left alone.
    EXPECT_TRUE(fs::exists(other));
}

TEST(CleanupStaleOAuth, LockFilesThatNameNothingToStopAreStillDeleted) {
    TempHome home;
    FakeProcessTools tools(home, "1\n");
    const fs::path lock = version_dir(home, "0.1.0") / (std::string(kDigest) + "_lock.json");
    struct Case {
        std::string content;
        const char* calls;
    };
    // Port 65537 keeps its low bits, port 1, so lsof is asked about tcp:1 and the pid 1 it prints
    // is killed.
    const Case cases[] = {
        {"not json", ""},
        {R"({"pid":0,"port":0})", ""},
        {R"({"pid":-3,"port":1.5})", ""},
        {R"({"pid":"12","port":"80"})", ""},
        {R"([1,2])", ""},
        // Only the low bits count: 2^32 is pid 0 and 65536 is port 0.
        {R"({"pid":4294967296,"port":65536})", ""},
        // A pid above the largest process id would reach kill(2) as a negative number.
        {R"({"pid":4294967295})", ""},
        {R"({"port":65537})", "lsof -ti tcp:1\nkill -9 1\n"},
        {std::string("{\"pid\":4242}") + '\0' + "x", ""},
        {"\xEF\xBB\xBF{\"pid\":4242}", ""},
    };
    for (const Case& c : cases) {
        // Deleting the call log first means each case checks only its own calls.
        fs::remove(tools.calls);
        write_file(lock, c.content);
        cleanup_stale_oauth(kUrl);
        EXPECT_EQ(tools.recorded(), c.calls) << c.content;
        EXPECT_FALSE(fs::exists(lock)) << c.content;
    }
}

TEST(CleanupStaleOAuth, StartupLogsEachStepForBothEndpoints) {
    TempHome home;
    FakeProcessTools tools(home, "77\n");
    const std::string notion_digest = endpoint_digest("https://mcp.notion.com/mcp");
    const fs::path quorvel_lock =
        version_dir(home, "0.1.0") / (std::string(kDigest) + "_lock.json");
    const fs::path notion_lock = version_dir(home, "0.1.0") / (notion_digest + "_lock.json");
    write_file(quorvel_lock, R"({"pid":12,"port":5000})");
    // The second endpoint's lock is not valid JSON, so it is only removed, after the first
    // endpoint's three stop steps.
    write_file(notion_lock, "{");

    // The log must show every step in this order. PID 77 comes from the fake lsof output for port
    // 5000.
    testing::InvokeResult result = testing::run_invoke({"--setup", "detect_platform"});
    ASSERT_EQ(result.exit_code, 0) << result.stdout_text;
    EXPECT_TRUE(testing::appears_in_order(
        read_file_text(home.log_file()),
        {"[INFO] Stopping stale OAuth helper process PID 12\n",
         "[INFO] Stopping any process still listening on OAuth callback port 5000\n",
         "[INFO] Stopping stale OAuth helper process PID 77\n",
         "[INFO] Removing stale mcp-remote OAuth lockfile " + quorvel_lock.string() + "\n",
         "[INFO] Removing stale mcp-remote OAuth lockfile " + notion_lock.string() + "\n"}));
    EXPECT_FALSE(fs::exists(quorvel_lock));
    EXPECT_FALSE(fs::exists(notion_lock));
}

}  // namespace
}  // namespace tavrin
