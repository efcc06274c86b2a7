#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/process.hpp"
#include "support/test_env.hpp"

namespace tavrin {
namespace {

using testing::TempHome;

TEST(RunProcess, CapturesBothLargeOutputsAndTheExitCode) {
    TempHome home;
    // A full pipe buffer's worth and more on standard error before anything on standard
    // output: a reader that drained one stream at a time would stall here.
    home.fake_program("noisy",
                      "head -c 2097152 /dev/zero | tr '\\0' e >&2\n"
                      "head -c 2097152 /dev/zero | tr '\\0' o\n"
                      "exit 3\n");
    auto output = run_process("noisy", {});
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->code, 3);
    EXPECT_FALSE(output->success());
    EXPECT_EQ(output->stdout_text, std::string(2 << 20, 'o'));
    EXPECT_EQ(output->stderr_text, std::string(2 << 20, 'e'));
}

TEST(RunProcess, ExitBySignalIsMinusOne) {
    TempHome home;
    home.fake_program("die", "echo partial\nkill -TERM $$\n");
    auto output = run_process("die", {});
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->code, -1);
    EXPECT_EQ(output->stdout_text, "partial\n");
}

TEST(RunProcess, ArgumentsStdinWorkingFolderAndEnvironment) {
    TempHome home;
    home.fake_program("probe",
                      "printf '%s|' \"$@\"\n"
                      "if read line; then echo read; else echo eof; fi\n"
                      "pwd\n"
                      "echo \"${TAVRIN_SET-unset} ${TAVRIN_GONE-unset}\"\n");
    setenv("TAVRIN_GONE", "here", 1);
    ProcessOptions options;
    options.cwd = home.path();
    options.env = {{"TAVRIN_SET", "a b"}};
    options.env_remove = {"TAVRIN_GONE"};
    auto output = run_process("probe", {"one", "two words", ""}, options);
    unsetenv("TAVRIN_GONE");
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->code, 0);
    EXPECT_EQ(output->stdout_text,
              "one|two words||eof\n" + home.path().string() + "\na b unset\n");
}

TEST(RunProcess, ProgramIsLookedUpOnTheChildsPath) {
    TempHome home;
    testing::write_file(home.path() / "only/tool", "#!/bin/sh\necho from-child-path\n");
    std::filesystem::permissions(home.path() / "only/tool", std::filesystem::perms::owner_all);
    ProcessOptions options;
    options.env = {{"PATH", (home.path() / "only").string() + ":/usr/bin:/bin"}};
    auto output = run_process("tool", {}, options);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_text, "from-child-path\n");

    // Not on our own PATH, so without the change it is not found.
    EXPECT_EQ(run_process("tool", {}).error(), "No such file or directory (os error 2)");
}

TEST(RunProcess, FailedStartsAnswerTheSystemErrorText) {
    TempHome home;
    testing::write_file(home.path() / "plain", "not executable");
    struct Case {
        std::string program;
        std::optional<std::filesystem::path> cwd;
        std::string expected;
    };
    const Case cases[] = {
        {"tavrin-no-such-program", std::nullopt, "No such file or directory (os error 2)"},
        {(home.path() / "missing").string(), std::nullopt, "No such file or directory (os error 2)"},
        {(home.path() / "plain").string(), std::nullopt, "Permission denied (os error 13)"},
        {"sh", home.path() / "no-folder", "No such file or directory (os error 2)"},
        {"sh", home.path() / "plain", "Not a directory (os error 20)"},
    };
    for (const Case& c : cases) {
        ProcessOptions options;
        options.cwd = c.cwd;
        auto output = run_process(c.program, {}, options);
        ASSERT_FALSE(output) << c.program;
        EXPECT_EQ(output.error(), c.expected) << c.program;
    }
}

TEST(SpawnDetached, RunsWithoutWaiting) {
    TempHome home;
    auto marker = home.path() / "marker";
    auto release = home.path() / "release";
    // The child waits for the release file, so the call can only return without waiting.
    home.fake_program("later", "while [ ! -e \"$2\" ]; do sleep 0.02; done\ntouch \"$1\"\n");
    ASSERT_TRUE(spawn_detached("later", {marker.string(), release.string()}));
    EXPECT_FALSE(std::filesystem::exists(marker));
    testing::write_file(release, "");
    for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_EQ(spawn_detached("tavrin-no-such-program", {}).error(),
              "No such file or directory (os error 2)");
}

TEST(SpawnDetached, GLibWordingNamesTheProgram) {
    TempHome home;
    auto failed = spawn_detached("tavrin-no-such-program", {}, SpawnErrorText::GLib);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("tavrin-no-such-program"), std::string::npos) << failed.error();
    EXPECT_NE(failed.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tavrin
