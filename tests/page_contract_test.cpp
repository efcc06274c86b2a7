// The answers the page is tested against: the dispatcher's command names, one example of
// every record's JSON form, and the default settings, kept in web/src/test/golden-answers.json.
// The page's tests answer its calls from that file and check its command client and its
// defaults against it; this test fails when what the code writes differs from the file. A
// change on either side then fails one of them.
//
// After a deliberate change of a command or a record, write the file anew and commit it:
//   TAVRIN_UPDATE_GOLDEN=1 build/tests/tavrin_tests --gtest_filter='PageContract.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "commands/dispatch.hpp"
#include "commands/records.hpp"
#include "settings/settings.hpp"
#include "support/json.hpp"
#include "support/test_env.hpp"

namespace tavrin::testing {
namespace {

const fs::path kGoldenFile = fs::path(TAVRIN_SOURCE_DIR) / "web/src/test/golden-answers.json";

OrderedJson parsed(const std::string& text) { return OrderedJson::parse(text); }

OrderedJson parsed(const Result<std::string>& text) {
    if (!text) throw std::runtime_error("a golden record could not be written: " + text.error());
    return OrderedJson::parse(*text);
}

/// The names of `names` that `other` lacks, as a JSON array.
std::string names_not_in(const OrderedJson& names, const OrderedJson& other) {
    OrderedJson missing = OrderedJson::array();
    for (const auto& name : names) {
        if (std::find(other.begin(), other.end(), name) == other.end()) missing.push_back(name);
    }
    return missing.dump();
}

TavrinSettings chosen_settings() {
    TavrinSettings settings;
    settings.companions = {true, true, true, true};
    settings.obsidian.vaults = {{"~/Documents/Campaign", "Campaign", false},
                                {"/Users/you/Lore", std::nullopt, std::nullopt}};
    settings.foundry.host = "192.168.1.20";
    settings.foundry.checklist_acknowledged = true;
    settings.foundry.version = "0.6.2";
    settings.notion.connected = true;
    refresh_managed_keys(settings);
    return settings;
}

/// The golden answers as the code writes them, one named example each.
OrderedJson golden_answers() {
    const std::string config =
        "/Users/you/Library/Application Support/Claude/claude_desktop_config.json";
    const std::string download = "https://claude.ai/download";
    const DependencyStatus dependencies{
        true,
        "/Users/you/Library/Application Support/ai.quorvelhq.tavrin/runtime/node/bin/npx",
        true,
        "/Users/you/.local/bin/uv",
        false,
        std::nullopt,
        std::nullopt,
        {"Node.js runtime ready", "NotebookLM MCP is not installed"}};

    OrderedJson answers = OrderedJson::object();
    OrderedJson& commands = answers["commands"] = OrderedJson::array();
    for (const CommandSpec& spec : command_table()) commands.push_back(spec.name);
    answers["default_settings"] = settings_json(default_settings());
    answers["settings"] = settings_json(chosen_settings());
    answers["claude_desktop_status"] =
        parsed(to_json_text(ClaudeDesktopStatus{true, config, download}));
    answers["system_info"] = parsed(to_json_text(SystemInfo{"macos", true, config, download}));
    answers["dependency_status"] = parsed(to_json_text(dependencies));
    answers["dependency_install_result"] = parsed(
        to_json_text(DependencyInstallResult{dependencies, {"Node.js is ready.", "uv is ready."}}));
    answers["config_write_result"] =
        parsed(to_json_text(ConfigWriteResult{config, std::nullopt, true}));
    answers["obsidian_vaults"] = parsed(to_json_text(
        std::vector<ObsidianVault>{{"8f2c1a", "/Users/you/Documents/Campaign", "Campaign", true},
                                   {"41bd07", "/Users/you/Old Vault", "Old Vault", false}}));
    answers["verify_report"] = parsed(to_json_text(VerifyReport{
        true,
        {{"claude-config", "Claude Desktop config", true, config, "Run Repair Installation.", true},
         {"foundry-bridge", "Foundry MCP Bridge reachable", false, std::nullopt,
          "Start Foundry VTT.", false}},
        config}));
    answers["log_tail"] = parsed(to_json_text(LogTail{
        "[tavrin] started\n", 17, "/Users/you/Library/Logs/ai.quorvelhq.tavrin/tavrin.log"}));
    answers["auth_status"] = parsed(to_json_text(AuthStatus{true, "Connected"}));
    answers["foundry_data_status"] = parsed(
        to_json_text(FoundryDataStatus{true, "/Users/you/Library/Application Support/FoundryVTT"}));
    answers["foundry_server_install"] = parsed(to_json_text(FoundryServerInstall{
        "/Users/you/Library/Application Support/ai.quorvelhq.tavrin/foundry-mcp/index.js",
        "0.6.2"}));
    return answers;
}

TEST(PageContract, GoldenAnswersAreWhatTheCodeWrites) {
    const OrderedJson answers = golden_answers();
    const std::string text = to_pretty(answers) + "\n";
    const char* update = std::getenv("TAVRIN_UPDATE_GOLDEN");
    if (update != nullptr && *update != '\0') {
        write_file(kGoldenFile, text);
        GTEST_SKIP() << "wrote " << kGoldenFile;
    }

    const std::string how =
        "\nIf the change is meant, write the file anew with TAVRIN_UPDATE_GOLDEN=1 "
        "tavrin_tests --gtest_filter='PageContract.*' and commit it.";
    const std::string committed_text = read_file_text(kGoldenFile);
    ASSERT_FALSE(committed_text.empty()) << kGoldenFile << " is missing." << how;
    const OrderedJson committed = OrderedJson::parse(committed_text, nullptr, false);
    ASSERT_TRUE(committed.is_object()) << kGoldenFile << " is not a JSON object." << how;

    // Named per answer, so that a drift says which record moved.
    for (const auto& [name, value] : answers.items()) {
        if (!committed.contains(name)) {
            ADD_FAILURE() << "The golden answer `" << name << "` is missing from the file." << how;
        } else if (name == "commands" && committed[name] != value) {
            ADD_FAILURE() << "The dispatcher's commands differ from the file's: "
                          << names_not_in(value, committed[name]) << " added, "
                          << names_not_in(committed[name], value)
                          << " gone, or their order changed." << how;
        } else if (committed[name] != value) {
            ADD_FAILURE() << "The golden answer `" << name
                          << "` differs.\n  in the file: " << committed[name].dump()
                          << "\n  written now: " << value.dump() << how;
        }
    }
    for (const auto& [name, value] : committed.items()) {
        if (!answers.contains(name))
            ADD_FAILURE() << "The golden answer `" << name << "` is no longer written." << how;
    }
    if (!HasFailure()) {
        EXPECT_EQ(committed_text, text)
            << "The file's layout differs from what the test writes." << how;
    }
}

}  // namespace
}  // namespace tavrin::testing
