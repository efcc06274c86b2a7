// `run_with_shell`: what it registers with the shell, the context it hands over, and its
// failure messages and exit codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <optional>

#include "lib/run.hpp"
#include "shell/headless/headless_app.hpp"
#include "support/test_env.hpp"

namespace tavrin {
namespace {

struct FakeBackend : ShellBackend {
    std::optional<ShellSetup> setup;
    std::string product_name;
    std::string build_error;
    int exit_code = 0;

    Result<std::unique_ptr<ShellApp>> build(ShellSetup given, AppContext context) override {
        setup = std::move(given);
        product_name = context.product_name;
        if (!build_error.empty()) return fail(build_error);
        struct App : ShellApp {
            int code;
            explicit App(int c) : code(c) {}
            int run() override { return code; }
        };
        return std::unique_ptr<ShellApp>(std::make_unique<App>(exit_code));
    }
};

// Runs in a child process of its own: `run_with_shell` sets the write-once slots and, as
// it ends, stops every sign-in the process starts afterwards. Answers the first broken
// expectation, or "" when all hold.
std::string registers_scenario() {
    testing::TempHome home;
    FakeBackend backend;
    backend.exit_code = 3;
    if (run_with_shell(backend, AssetStore()) != 3) return "not the loop's exit code";
    if (!backend.setup) return "nothing was built";
    const auto& plugins = backend.setup->plugins;
    if (plugins.size() != 2 || plugins[0].name != "opener" || plugins[1].name != "shell") {
        return "not the opener, then the shell plugin";
    }
    if (backend.product_name != "Quorvel Tavrin") return "product name " + backend.product_name;
    if (!std::filesystem::is_directory(home.log_file().parent_path())) return "no log folder";

    auto app = std::make_shared<HeadlessApp>();
    std::optional<std::pair<bool, std::string>> answer;
    Invoke known("detect_platform", nlohmann::json::object(), app,
                 [&](bool ok, std::string text) { answer = {ok, text}; });
    if (!backend.setup->invoke_handler(known)) return "detect_platform not handled";
    if (answer != std::pair<bool, std::string>{true, "\"macos\""}) return "not answered macos";
    Invoke unknown("Detect_platform", nlohmann::json::object(), app, [](bool, std::string) {});
    if (backend.setup->invoke_handler(unknown)) return "Detect_platform handled";
    // Left to the shell, which rejects it.
    if (unknown.answered()) return "Detect_platform answered";
    unknown.reject("Command Detect_platform not found");

    if (!backend.setup->on_stop) return "no stop hook";

    app->add_window("main");
    if (!backend.setup->setup) return "no setup hook";
    if (!backend.setup->setup(app)) return "the setup hook failed";
    if (testing::read_file_text(home.log_file()).find("Quorvel Tavrin started") ==
        std::string::npos) {
        return "no start line in the log";
    }
    return "";
}

TEST(Run, RegistersOpenerThenShellHandlerAndHookAndAnswersTheLoopsCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string broken = registers_scenario();
            std::cerr << broken;
            std::_Exit(broken.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

// In a child process too, so the log-path slot is not set to a HOME that goes away.
TEST(Run, ShellBuildFailureIsReportedWithExitCode101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testing::TempHome home;
            FakeBackend backend;
            backend.build_error = "cannot open display";
            std::_Exit(run_with_shell(backend, AssetStore()));
        },
        ::testing::ExitedWithCode(101),
        "^error while running Quorvel Tavrin: cannot open display\n$");
}

}  // namespace
}  // namespace tavrin
