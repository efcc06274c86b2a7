// `run_with_shell`: what it registers with the shell, the context it hands over, and its
// failure messages and exit codes.
#include <gtest/gtest.h>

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

TEST(Run, RegistersOpenerThenShellHandlerAndHookAndAnswersTheLoopsCode) {
    testing::TempHome home;
    FakeBackend backend;
    backend.exit_code = 3;
    EXPECT_EQ(run_with_shell(backend, AssetStore()), 3);
    ASSERT_TRUE(backend.setup);
    ASSERT_EQ(backend.setup->plugins.size(), 2u);
    EXPECT_EQ(backend.setup->plugins[0].name, "opener");
    EXPECT_EQ(backend.setup->plugins[1].name, "shell");
    EXPECT_EQ(backend.product_name, "Quorvel Tavrin");
    EXPECT_TRUE(std::filesystem::is_directory(home.log_file().parent_path()));

    auto app = std::make_shared<HeadlessApp>();
    std::optional<std::pair<bool, std::string>> answer;
    Invoke known("detect_platform", nlohmann::json::object(), app,
                 [&](bool ok, std::string text) { answer = {ok, text}; });
    EXPECT_TRUE(backend.setup->invoke_handler(known));
    EXPECT_EQ(answer, (std::pair<bool, std::string>{true, "\"macos\""}));
    Invoke unknown("Detect_platform", nlohmann::json::object(), app, [](bool, std::string) {});
    EXPECT_FALSE(backend.setup->invoke_handler(unknown));
    EXPECT_FALSE(unknown.answered()) << "left to the shell, which rejects it";
    unknown.reject("Command Detect_platform not found");

    app->add_window("main");
    ASSERT_TRUE(backend.setup->setup);
    EXPECT_TRUE(backend.setup->setup(app));
    EXPECT_NE(testing::read_file_text(home.log_file()).find("Quorvel Tavrin started"), std::string::npos);
}

TEST(Run, ShellBuildFailureIsReportedWithExitCode101) {
    testing::TempHome home;
    FakeBackend backend;
    backend.build_error = "cannot open display";
    ::testing::internal::CaptureStderr();
    int code = run_with_shell(backend, AssetStore());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_EQ(err, "error while running Quorvel Tavrin: cannot open display\n");
}

}  // namespace
}  // namespace tavrin
