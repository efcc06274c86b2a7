#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/headless/headless_app.hpp"
#include "shell/runtime.hpp"
#include "support/result.hpp"

namespace tavrin {
namespace {

// The task commands answer their failure text followed by this description when their
// blocking work throws; the runtime keeps serving afterwards.
TEST(AwaitBlocking, ValuesErrorsAndPanics) {
    HeadlessApp app;
    auto value = await_blocking(app, [] { return Result<int>(7); });
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(**value, 7);

    auto error = await_blocking(app, [] { return Result<int>(fail("no")); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->error(), "no");

    auto panicked = await_blocking(app, []() -> Result<int> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(panicked.has_value());
    EXPECT_EQ(panicked.error(), "task panicked with message \"boom\"");

    auto bare = await_blocking(app, []() -> Result<int> { throw 3; });
    EXPECT_EQ(bare.error(), "task panicked");

    auto after = await_blocking(app, [] { return Result<int>(8); });
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(**after, 8);
}

}  // namespace
}  // namespace tavrin
