#include <gtest/gtest.h>

#include <cstdlib>

#include "signin/oauth.hpp"
#include "support/test_env.hpp"

namespace tavrin::testing {
namespace {

constexpr const char* kQuorvelUrl = "https://mcp.quorvelhq.ai/mcp";
constexpr const char* kNotionUrl = "https://mcp.notion.com/mcp";

TEST(SignInCommands, CheckAndDisconnectBothServices) {
    TempHome home;
    const fs::path dir = home.path() / ".mcp-auth/mcp-remote-0.1.29";
    write_file(dir / (endpoint_digest(kNotionUrl) + "_tokens.json"), R"({"access_token":"n"})");
    write_file(dir / (endpoint_digest(kNotionUrl) + "_client_info.json"), "{}");

    EXPECT_EQ(run_invoke({"check_notion_oauth"}).payload(),
              std::string("[true,\"OAuth tokens found locally for ") + kNotionUrl + ".\"]");
    EXPECT_EQ(run_invoke({"check_quorvel_oauth"}).payload(),
              std::string("[false,\"Connect your account for ") + kQuorvelUrl + " to store OAuth tokens locally.\"]");
    EXPECT_EQ(run_invoke({"--config", "quorvel_mcp_url=" + std::string(kNotionUrl), "check_quorvel_oauth"})
                  .payload()
                  .substr(0, 5),
              "[true");

    InvokeResult cleared = run_invoke({"disconnect_notion_oauth"});
    EXPECT_EQ(cleared.stdout_text, "ok null\n");
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EQ(run_invoke({"check_notion_oauth"}).payload().substr(0, 6), "[false");
    EXPECT_NE(read_file_text(home.log_file()).find(std::string("[INFO] Cleared OAuth session for ") + kNotionUrl),
              std::string::npos);

    fs::remove_all(home.path() / ".mcp-auth");
    EXPECT_EQ(run_invoke({"disconnect_quorvel_oauth"}).stdout_text, "ok null\n");
    EXPECT_EQ(read_file_text(home.log_file()).find(std::string("Cleared OAuth session for ") + kQuorvelUrl),
              std::string::npos)
        << "nothing to clear, nothing logged";
}

}  // namespace
}  // namespace tavrin::testing
