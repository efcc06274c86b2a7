/*
 * Tests setup verification in two layers. The bridge probe is checked for its host parsing and for
 * its fallback between two ports, using real loopback sockets. The full report is built from a
 * temporary home holding the client config, token files, settings and tool files. Some tests go
 * through the command entry point and compare its JSON output. Others call run_verification
 * directly with a headless app and settings, so each check's id, result, detail, label and
 * blocking flag can be inspected.
 */
#include "verify/verification.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "shell/headless/headless_app.hpp"
#include "signin/oauth.hpp"
#include "support/test_env.hpp"

namespace tavrin {
namespace {

// A TCP socket on a loopback address and a free port chosen by the system; listening or
// only bound (then connections to it are refused, and nothing else can take the port).
class LoopbackSocket {
  public:
    // Binds port 0 so the system picks a free port, then reads the port back with getsockname. ok_
    // is true only if socket, bind, the optional listen and getsockname all succeed; otherwise
    // port_ stays 0.
    LoopbackSocket(bool v6, bool listening) {
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage storage{};
        socklen_t length;
        if (v6) {
            auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
            address->sin6_family = AF_INET6;
            address->sin6_addr = in6addr_loopback;
            length = sizeof *address;
        } else {
            auto* address = reinterpret_cast<sockaddr_in*>(&storage);
            address->sin_family = AF_INET;
            address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *address;
        }
        // Short-circuiting stops at the first failed step, and getsockname rewrites length to the
        // size of the bound address.
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
              (!listening || ::listen(fd_, 4) == 0) &&
              ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) == 0;
        if (ok_) {
            port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                             : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
        }
    }
    // The socket lives as long as the object, so a test's ports stay bound and unavailable to
    // others until it ends.
    ~LoopbackSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    bool ok_ = false;
    uint16_t port_ = 0;
};

TEST(BridgeProbe, AddressIsALiteralOrLoopbackWithoutLookup) {
    struct Case {
        const char* host;
        const char* address;
    };
    const Case cases[] = {
        {"", "127.0.0.1"},
        {" \t LocalHOST \n", "127.0.0.1"},
        {"foundry.example", "127.0.0.1"},
        {" 10.0.0.7 ", "10.0.0.7"},
        {"\u00A0\u200310.0.0.7\u3000", "10.0.0.7"},
        {"\u3000LocalHost\u00A0", "127.0.0.1"},
        {"10.0.0", "127.0.0.1"},
        {"10.0.0.7:30000", "127.0.0.1"},
        {"::1", "::1"},
        {"[::1]", "127.0.0.1"},
        {"fe80::1%eth0", "127.0.0.1"},
        {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"1:0:1:0:1:0:1:0", "1:0:1:0:1:0:1:0"},
        {"1::", "1::"},
        {"::", "::"},
        {"::ffff:192.168.1.2", "::ffff:192.168.1.2"},
        {"::1.2.3.4", "::102:304"},
        {"::0.0.1.2", "::102"},
        {"::ffff:0:0", "::ffff:0.0.0.0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bridge_probe_address(c.host).to_string(), c.address) << c.host;
    }
}

// Three sockets give three distinct free ports. The two that are only bound refuse connections, so
// each probe's outcome depends only on which port holds the listener.
TEST(BridgeProbe, TriesTheConfiguredPortThenTheFallback) {
    LoopbackSocket listener(false, true);
    LoopbackSocket closed(false, false);
    LoopbackSocket closed_too(false, false);
    ASSERT_TRUE(listener.ok() && closed.ok() && closed_too.ok());
    auto listening_at = [](const std::string& address, uint16_t port) {
        return "Foundry MCP server is listening at " + address + ":" + std::to_string(port) +
               " (Claude Desktop has started foundry-mcp).";
    };

    BridgeProbe first = probe_foundry_bridge(" localhost ", listener.port(), closed.port());
    EXPECT_TRUE(first.connected);
    EXPECT_EQ(first.text, listening_at("127.0.0.1", listener.port()));

    // A refused configured port falls through to the fallback, and the fallback is the port the
    // text names.
    BridgeProbe fallback = probe_foundry_bridge("127.0.0.1", closed.port(), listener.port());
    EXPECT_TRUE(fallback.connected);
    EXPECT_EQ(fallback.text, listening_at("127.0.0.1", listener.port()));

    // The configured port equal to the fallback is tried twice and named twice.
    for (uint16_t fallback_port : {closed_too.port(), closed.port()}) {
        // Both ports refuse, so the text names the configured port and then the fallback, even
        // when the two are the same port.
        BridgeProbe none = probe_foundry_bridge("", closed.port(), fallback_port);
        EXPECT_FALSE(none.connected);
        EXPECT_EQ(none.text,
                  "Foundry MCP server is not listening on " + std::to_string(closed.port()) +
                      " or " + std::to_string(fallback_port) +
                      ". Restart Claude Desktop so it loads foundry-mcp, then open Foundry "
                      "with the MCP Bridge module enabled in your world.");
    }

    // Port 0 means unset and maps to 31415; any other port is kept as given.
    EXPECT_EQ(bridge_probe_port(0), 31415);
    EXPECT_EQ(bridge_probe_port(31414), 31414);
    EXPECT_EQ(kFoundryFallbackPort, 31414);
}

// Skipped where the system has no IPv6 loopback; the address is printed without brackets before
// the port.
TEST(BridgeProbe, ReachesAnIpv6Listener) {
    LoopbackSocket listener(true, true);
    LoopbackSocket closed(false, false);
    if (!listener.ok()) GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_TRUE(closed.ok());
    BridgeProbe probe = probe_foundry_bridge("::1", listener.port(), closed.port());
    EXPECT_TRUE(probe.connected);
    EXPECT_EQ(probe.text,
              "Foundry MCP server is listening at ::1:" + std::to_string(listener.port()) +
                  " (Claude Desktop has started foundry-mcp).");
}

using testing::InvokeResult;
using testing::read_file_text;
using testing::run_invoke;
using testing::TempHome;
using testing::write_file;
namespace fs = std::filesystem;

constexpr const char* kQuorvelUrl = "https://mcp.quorvelhq.ai/mcp";

// Path of the client config that the verifier reads under the temporary home.
fs::path claude_config(const TempHome& home) {
    return home.path() / "Library/Application Support/Claude/claude_desktop_config.json";
}

/// The checks as "id passed" lines, for comparing whole lists.
std::vector<std::string> outcomes(const VerifyReport& report) {
    std::vector<std::string> lines;
    for (const VerifyCheck& c : report.checks)
        lines.push_back(c.id + (c.passed ? " pass" : " FAIL"));
    return lines;
}

// Returns a pointer into report.checks, valid while the report lives, or nullptr when no check has
// that id.
const VerifyCheck* find_check(const VerifyReport& report, std::string_view id) {
    for (const VerifyCheck& c : report.checks) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

// With nothing in the home the report holds exactly the four base checks. A missing config counts
// as readable, so only that check passes and all_passed is false.
TEST(VerifySetup, EmptyHomeAnswersTheFourFixedChecks) {
    TempHome home;
    InvokeResult result = run_invoke({"verify_setup"});
    EXPECT_EQ(result.exit_code, 0);
    // The config path is JSON-encoded with the same library as the output, so any escaping of the
    // temporary path matches.
    const std::string config = nlohmann::json(claude_config(home).string()).dump();
    EXPECT_EQ(
        result.stdout_text,
        "ok {\"all_passed\":false,\"checks\":["
        "{\"id\":\"config-exists\",\"label\":\"Claude Desktop config file "
        "exists\",\"passed\":false,"
        "\"detail\":null,\"fix_hint\":\"Run Repair Installation to create the config "
        "file.\",\"blocking\":true},"
        "{\"id\":\"config-readable\",\"label\":\"Claude Desktop config is valid "
        "JSON\",\"passed\":true,"
        "\"detail\":null,\"fix_hint\":\"Back up and fix invalid JSON, then run Repair "
        "Installation.\","
        "\"blocking\":true},"
        "{\"id\":\"quorvel-entry\",\"label\":\"quorvel-ai MCP entry is configured for "
        "OAuth\",\"passed\":false,"
        "\"detail\":null,\"fix_hint\":\"Run the Quorvel setup step again to write the MCP "
        "config.\","
        "\"blocking\":true},"
        "{\"id\":\"quorvel-auth\",\"label\":\"Quorvel OAuth login appears valid\",\"passed\":false,"
        "\"detail\":\"Connect your account for https://mcp.quorvelhq.ai/mcp to store OAuth tokens "
        "locally.\","
        "\"fix_hint\":\"Click Connect Quorvel Account and sign in at "
        "app.quorvelhq.ai.\",\"blocking\":true}],"
        "\"config_path\":" +
            config + "}\n");
    EXPECT_NE(read_file_text(home.log_file()).find("[INFO] Running setup verification\n"),
              std::string::npos);
}

// A truncated config exists but cannot be parsed, so every entry and auth check fails. The first
// enabled companion adds its two checks, while the vault companion adds none because the config
// could not be read. The parse error is logged as a warning and the command still exits 0.
TEST(VerifySetup, UnreadableConfigIsLoggedAndFailsEveryEntryCheck) {
    TempHome home;
    write_file(claude_config(home), "{\"mcpServers\": {\"quorvel-ai\": ");
    write_file(
        home.app_data() / "tavrin-settings.json",
        R"({"companions":{"notion":true,"obsidian":true},"obsidian":{"vaults":[{"path":"/v"}]}})");
    InvokeResult result = run_invoke({"verify_setup"});
    ASSERT_EQ(result.exit_code, 0) << result.stdout_text;
    auto report = nlohmann::json::parse(result.payload());
    std::vector<std::string> ids;
    for (const auto& c : report["checks"])
        ids.push_back(c["id"].get<std::string>() + (c["passed"].get<bool>() ? "+" : "-"));
    EXPECT_EQ(ids, (std::vector<std::string>{"config-exists+", "config-readable-", "quorvel-entry-",
                                             "quorvel-auth-", "notion-entry-", "notion-auth-"}));
    EXPECT_NE(read_file_text(home.log_file()).find("[WARN] Config read failed during verify: "),
              std::string::npos);

    // A settings file that is not valid JSON, unlike a broken config, makes the command fail with
    // exit code 1 and a message naming the settings file.
    write_file(home.app_data() / "tavrin-settings.json", "{");
    InvokeResult broken_settings = run_invoke({"verify_setup"});
    EXPECT_EQ(broken_settings.exit_code, 1);
    EXPECT_TRUE(broken_settings.payload().starts_with("\"Invalid tavrin-settings.json: "))
        << broken_settings.payload();
}

// Each row writes only this entry into the config and checks the third of the four checks. A
// passing entry runs npx (by name, by path or as npx.cmd) or a node executable given by path with
// an npx-cli.js argument. Its argument list must contain the exact mcp-remote argument and the
// exact URL, and its env must have no AUTH_HEADER. A non-object env and non-string arguments are
// tolerated, but a bare node command fails.
TEST(Verification, QuorvelEntryRule) {
    TempHome home;
    HeadlessApp app;
    struct Case {
        const char* name;
        std::string entry;
        bool passes;
    };
    // The URL as a JSON string literal, spliced into each entry.
    const std::string url = std::string("\"") + kQuorvelUrl + "\"";
    const std::string written =
        R"({"command":"/a/runtime/node/bin/node","args":["/a/npm/bin/npx-cli.js","-y","mcp-remote",)" +
        url + R"(,"--transport","http-only"],"env":{"PATH":"/a/bin"}})";
    const Case cases[] = {
        {"the written entry", written, true},
        {"npx on PATH", R"({"command":"npx","args":["-y","mcp-remote",)" + url + "]}", true},
        {"npx by path", R"({"command":"/usr/local/bin/npx","args":["mcp-remote",)" + url + "]}",
         true},
        {"npx.cmd", R"({"command":"C:\\n\\npx.cmd","args":["mcp-remote",)" + url + "]}", true},
        {"node.exe with npx-cli",
         R"({"command":"C:\\n\\node.exe","args":["x\\npx-cli.js","mcp-remote",)" + url + "]}",
         true},
        {"env without AUTH_HEADER",
         R"({"command":"npx","args":[1,"mcp-remote",)" + url + R"(],"env":"x"})", true},
        {"AUTH_HEADER",
         R"({"command":"npx","args":["mcp-remote",)" + url +
             R"(],"env":{"AUTH_HEADER":"Bearer x"}})",
         false},
        {"node without npx-cli", R"({"command":"/usr/bin/node","args":["mcp-remote",)" + url + "]}",
         false},
        {"bare node", R"({"command":"node","args":["npx-cli.js","mcp-remote",)" + url + "]}",
         false},
        {"trailing slash",
         R"({"command":"npx","args":["mcp-remote",")" + std::string(kQuorvelUrl) + "/\"]}", false},
        {"no mcp-remote", R"({"command":"npx","args":["mcp-remote@latest",)" + url + "]}", false},
        {"args not a list", R"({"command":"npx","args":"mcp-remote"})", false},
        {"command not text", R"({"command":["npx"],"args":["mcp-remote",)" + url + "]}", false},
        {"entry not an object", "[]", false},
    };
    for (const Case& c : cases) {
        write_file(claude_config(home), R"({"mcpServers":{"quorvel-ai":)" + c.entry + "}}");
        // default_settings enables no companions, so every report here has just the four base
        // checks.
        VerifyReport report = run_verification(app, default_settings());
        ASSERT_EQ(report.checks.size(), 4u) << c.name;
        EXPECT_EQ(report.checks[2].id, "quorvel-entry");
        EXPECT_EQ(report.checks[2].passed, c.passes) << c.name;
    }
}

// Enables all four companions, uses a listening loopback socket as the bridge, and sets one vault
// folder that exists (~/Notes) and one that does not. Checks come in a fixed order: the four base
// checks, then each companion's group. Each vault gets an entry check and a path check keyed by
// its lowered folder name, and the second "notes" gets the -2 suffix.
TEST(Verification, CompanionChecksInOrder) {
    TempHome home;
    HeadlessApp app;
    LoopbackSocket bridge(false, true);
    ASSERT_TRUE(bridge.ok());
    TavrinSettings settings = default_settings();
    settings.companions = {.notebooklm = true, .foundry = true, .notion = true, .obsidian = true};
    settings.foundry.port = bridge.port();
    settings.foundry.host = " LOCALHOST ";
    write_file(home.path() / "Notes/.obsidian/app.json", "{}");
    settings.obsidian.vaults = {{.path = "~/Notes"}, {.path = "/missing/notes/"}};

    // An empty mcpServers: the files are there but no entry is.
    write_file(claude_config(home), R"({"mcpServers":{}})");
    // With an empty server map every entry check fails, yet the bridge check passes because the
    // socket listens, and the first vault's path check passes because its folder exists.
    VerifyReport empty = run_verification(app, settings);
    EXPECT_EQ(
        outcomes(empty),
        (std::vector<std::string>{
            "config-exists pass", "config-readable pass", "quorvel-entry FAIL", "quorvel-auth FAIL",
            "notebooklm-entry FAIL", "notebooklm-binary FAIL", "notebooklm-auth FAIL",
            "notion-entry FAIL", "notion-auth FAIL", "foundry-data FAIL", "foundry-entry FAIL",
            "foundry-binary FAIL", "foundry-module FAIL", "foundry-bridge pass",
            "obsidian-entry-obsidian-notes FAIL", "obsidian-path-obsidian-notes pass",
            "obsidian-entry-obsidian-notes-2 FAIL", "obsidian-path-obsidian-notes-2 FAIL"}));
    EXPECT_FALSE(empty.all_passed);

    // Everything in place.
    write_file(
        claude_config(home),
        R"({"mcpServers":{"quorvel-ai":{"command":"npx","args":["mcp-remote",")" +
            std::string(kQuorvelUrl) +
            R"("]},"notebooklm-mcp":1,"notion":{},"foundry-mcp":null,"obsidian-notes":{},"obsidian-notes-2":{}}})");
    // Token files sit under the mcp-remote directory, named by each URL's endpoint_digest plus
    // _tokens.json, with an access token inside.
    const fs::path auth = home.path() / ".mcp-auth/mcp-remote-0.1.29";
    write_file(auth / (endpoint_digest(kQuorvelUrl) + "_tokens.json"), R"({"access_token":"q"})");
    write_file(auth / (endpoint_digest("https://mcp.notion.com/mcp") + "_tokens.json"),
               R"({"access_token":"n"})");
    // An empty file satisfies the binary check; the fake nlm program prints the line that becomes
    // the auth check's detail.
    write_file(home.app_data() / "bin/notebooklm-mcp", "");
    home.fake_program("nlm", "echo 'Logged in as someone'\n");
    // The data path is read from options.json in the application's support folder, and the module
    // folder is looked up below that path.
    const fs::path data = home.path() / "FoundryData";
    write_file(home.path() / "Library/Application Support/FoundryVTT/Config/options.json",
               "{\"dataPath\": \"" + data.string() + "\"}");
    write_file(data / "Data/modules/foundry-mcp-bridge/module.json", "{}");
    write_file(home.app_data() / "tools/foundry-mcp/dist/index.js", "");
    write_file(home.app_data() / "tools/foundry-mcp/dist/backend.bundle.cjs", "");

    VerifyReport full = run_verification(app, settings);
    // Every check carries a hint, and every check except the bridge probe is blocking.
    for (const VerifyCheck& c : full.checks) {
        EXPECT_EQ(c.passed, c.id != "obsidian-path-obsidian-notes-2") << c.id;
        EXPECT_TRUE(c.fix_hint.has_value()) << c.id;
        EXPECT_EQ(c.blocking, c.id != "foundry-bridge") << c.id;
    }
    EXPECT_FALSE(full.all_passed);
    EXPECT_EQ(find_check(full, "notebooklm-binary")->detail,
              (home.app_data() / "bin/notebooklm-mcp").string());
    EXPECT_EQ(find_check(full, "notebooklm-auth")->detail, "Logged in as someone");
    EXPECT_EQ(find_check(full, "foundry-data")->detail, data.string());
    EXPECT_EQ(find_check(full, "foundry-binary")->detail,
              (home.app_data() / "tools/foundry-mcp/dist/index.js").string());
    EXPECT_EQ(find_check(full, "foundry-module")->detail,
              (data / "Data/modules/foundry-mcp-bridge").string());
    EXPECT_EQ(find_check(full, "foundry-bridge")->detail,
              "Foundry MCP server is listening at 127.0.0.1:" + std::to_string(bridge.port()) +
                  " (Claude Desktop has started foundry-mcp).");
    // The auth check that found its token file reports no detail.
    EXPECT_EQ(find_check(full, "notion-auth")->detail, std::nullopt);
    const VerifyCheck* vault = find_check(full, "obsidian-entry-obsidian-notes");
    EXPECT_EQ(vault->label, "obsidian-notes MCP entry is configured");
    EXPECT_EQ(vault->detail, (home.path() / "Notes").string());
    EXPECT_EQ(find_check(full, "obsidian-path-obsidian-notes")->label,
              "Vault path exists (" + (home.path() / "Notes").string() + ")");
    EXPECT_EQ(find_check(full, "obsidian-path-obsidian-notes-2")->label,
              "Vault path exists (/missing/notes/)");

    // The missing vault folder is the only blocker; the bridge probe never is one.
    LoopbackSocket closed(false, false);
    // Dropping the missing vault and pointing the bridge at a refused port leaves all_passed true,
    // so a failing non-blocking check does not count against it.
    settings.obsidian.vaults.pop_back();
    settings.foundry.port = closed.port();
    VerifyReport passing = run_verification(app, settings);
    EXPECT_TRUE(passing.all_passed);

    // Without the configuration file there are no vault checks.
    fs::remove(claude_config(home));
    // Removing the config drops both checks for the remaining vault: 18 checks minus the two
    // popped with the second vault gives 16, and minus these two gives 14.
    VerifyReport missing = run_verification(app, settings);
    EXPECT_EQ(find_check(missing, "obsidian-entry-obsidian-notes"), nullptr);
    EXPECT_EQ(missing.checks.size(), 14u);
}

}  // namespace
}  // namespace tavrin
