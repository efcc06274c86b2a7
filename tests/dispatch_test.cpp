#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace tavrin::testing {
namespace {

TEST(Dispatch, DetectPlatformAndUnknownNames) {
    TempHome home;
    InvokeResult platform = run_invoke({"detect_platform"});
    EXPECT_EQ(platform.exit_code, 0);
    EXPECT_EQ(platform.stdout_text, "ok \"macos\"\n");

    for (const std::string name : {"get_logs ", "Detect_platform", "detect_platfor"}) {
        InvokeResult unknown = run_invoke({name});
        EXPECT_EQ(unknown.exit_code, 2) << name;
        EXPECT_EQ(unknown.payload(), "\"Command " + name + " not found\"");
    }
}

}  // namespace
}  // namespace tavrin::testing
