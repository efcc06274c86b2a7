#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <new>
#include <stdexcept>

#include "commands/dispatch.hpp"
#include "shell/headless/headless_app.hpp"
#include "support/json.hpp"
#include "support/test_env.hpp"

namespace tavrin::testing {
namespace {

using Answer = std::pair<bool, std::string>;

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

// A body that returns without answering, on the main thread and as a task: the page's call
// is rejected instead of waiting for ever. A debug build stops at the assertion instead.
TEST(Dispatch, ABodyThatForgetsToAnswerIsRejected) {
    static constexpr CommandSpec kForgetful[] = {
        {"forget_now", RunMode::Main, [](Invoke&) {}},
        {"forget_later", RunMode::Task, [](Invoke&) {}},
    };
    auto app = std::make_shared<HeadlessApp>();
    for (const CommandSpec& spec : kForgetful) {
        std::promise<Answer> answered;
        auto answer = answered.get_future();
        EXPECT_DEBUG_DEATH(
            {
                {
                    Invoke call(std::string(spec.name), Json::object(), app,
                                [&](bool ok, std::string text) { answered.set_value({ok, text}); });
                    EXPECT_TRUE(dispatch_from(kForgetful, call));
                }
                answer.wait();
            },
            "without answering");
#ifdef NDEBUG
        EXPECT_EQ(answer.get(), (Answer{false, "\"The command ended without an answer.\""})) << spec.name;
#endif
    }
}

// A body that throws, on the main thread and as a task, is answered with the runtime's text
// for a panic; one that answered before it threw keeps its answer. The program goes on.
TEST(Dispatch, ABodyThatThrowsIsAnsweredAndTheProgramGoesOn) {
    static constexpr CommandSpec kThrowing[] = {
        {"alloc_now", RunMode::Main, [](Invoke&) { throw std::bad_alloc(); }},
        {"alloc_later", RunMode::Task, [](Invoke&) { throw std::bad_alloc(); }},
        {"fail_later", RunMode::Task, [](Invoke&) { throw std::runtime_error("broken"); }},
        {"answer_then_throw", RunMode::Main,
         [](Invoke& call) {
             call.resolve("true");
             throw std::bad_alloc();
         }},
    };
    const std::pair<const char*, Answer> cases[] = {
        {"alloc_now", {false, R"("task panicked with message \"std::bad_alloc\"")"}},
        {"alloc_later", {false, R"("task panicked with message \"std::bad_alloc\"")"}},
        {"fail_later", {false, R"("task panicked with message \"broken\"")"}},
        {"answer_then_throw", {true, "true"}},
    };
    auto app = std::make_shared<HeadlessApp>();
    for (const auto& [name, expected] : cases) {
        std::promise<Answer> answered;
        auto answer = answered.get_future();
        Invoke call(name, Json::object(), app,
                    [&](bool ok, std::string text) { answered.set_value({ok, text}); });
        EXPECT_TRUE(dispatch_from(kThrowing, call));
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
        EXPECT_EQ(answer.get(), expected) << name;
    }
}

// Moving hands the call on: only the last holder answers, once.
TEST(Dispatch, AMovedCallAnswersOnceFromItsLastHolder) {
    std::vector<Answer> answers;
    auto record = [&](bool ok, std::string text) { answers.push_back({ok, text}); };
    {
        Invoke first("detect_platform", Json::object(), nullptr, record);
        Invoke second(std::move(first));
        Invoke third("detect_platform", Json::object(), nullptr, [](bool, std::string) {});
        third.resolve("null");
        third = std::move(second);
        EXPECT_TRUE(answers.empty());
        third.resolve("\"macos\"");
        third.resolve("\"again\"");
    }
    EXPECT_EQ(answers, (std::vector<Answer>{{true, "\"macos\""}}));
}

}  // namespace
}  // namespace tavrin::testing
