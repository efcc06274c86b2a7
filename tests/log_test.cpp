/*
 * Checks the log helpers: masking of bearer tokens, the write-once log-path and app-handle slots,
 * the stamped line written to the file and sent as a "log-line" event, and replacement of bytes
 * that are not UTF-8. The slots can be set only once per process, so each slot scenario runs
 * inside an EXPECT_EXIT child. The scenario returns the first broken expectation as text, and the
 * child prints it to stderr and exits 1. A pass needs exit code 0 and empty stderr.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <regex>

#include "lib/log.hpp"
#include "lib/startup.hpp"
#include "shell/headless/headless_app.hpp"
#include "support/test_env.hpp"

namespace tavrin {
namespace {

TEST(MaskBearerTokens, Cases) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // The masker finds "bearer" in any letter case and anywhere, even inside a word or after
    // non-ASCII bytes, when exactly one space follows it. It replaces that word and the token
    // after it with "Bearer [REDACTED]". The token is a run of letters, digits and . - _ ~ + /,
    // then any '=' signs, and it may be empty. So "bearer  two spaces" stops at the second space
    // and "bearer a=b" keeps the b. A tab, or no space at all, leaves the text unchanged.
    const Case cases[] = {
        {"no token here", "no token here"},
        {"Authorization: BeArEr abc.DEF-12_3 next", "Authorization: Bearer [REDACTED] next"},
        {"ends with bearer ", "ends with Bearer [REDACTED]"},
        {"bearer  two spaces", "Bearer [REDACTED] two spaces"},
        {"\"bearer a~b+c/d==\",x", "\"Bearer [REDACTED]\",x"},
        {"bearer one and bearer two", "Bearer [REDACTED] and Bearer [REDACTED]"},
        {"Bearer", "Bearer"},
        {"xbearer tok rest", "xBearer [REDACTED] rest"},
        {"bearer abc\xC3\xA9tail", "Bearer [REDACTED]\xC3\xA9tail"},
        {"bearer a=b", "Bearer [REDACTED]b"},
        {"BEARER bearer x", "Bearer [REDACTED] x"},
        {"bearer\tx", "bearer\tx"},
        {"bEaReR ab==c", "Bearer [REDACTED]c"},
        {"b\xC3\xA9" "arer x bearer", "b\xC3\xA9" "arer x bearer"},
        {"\xC3\xA9" "bearer x\"", "\xC3\xA9" "Bearer [REDACTED]\""},
        {"a Bearer [REDACTED] b", "a Bearer [REDACTED][REDACTED] b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mask_bearer_tokens(c.input), c.expected) << c.input;
    }
}

// Runs in a child process of its own, so the write-once slots start empty. Answers the
// first broken expectation, or "" when all hold.
std::string log_slots_scenario() {
    testing::TempHome home;
    const std::filesystem::path log = home.log_file();
    std::filesystem::create_directories(log.parent_path());
    if (log_path() != nullptr) return "the log-path slot was already set";
    auto app = std::make_shared<HeadlessApp>();

    append_log("INFO", "not yet");  // no log path: nothing at all
    if (std::filesystem::exists(log)) return "a line was written without a log path";
    set_log_path(log);
    set_log_path(home.path() / "other.log");  // a second set is discarded
    if (*log_path() != log) return "the second set replaced the log path";

    append_log("INFO", "first bearer abc.def rest");
    // The INFO line above went only to the file, because no handle was set yet, so the single
    // event checked below comes from the WARN line.
    if (!app->events().empty()) return "an event was sent before the handle slot was set";
    set_app_handle(app);
    append_log("WARN", "two\nlines");
    auto events = app->events();
    if (events.size() != 1 || events[0].first != "log-line") return "expected one log-line event";

    // Matches the "[YYYY-MM-DD HH:MM:SS] " prefix of each file line. The newline inside the WARN
    // message is written as is, not split into two stamped lines.
    const std::string stamp = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )";
    const std::string text = testing::read_file_text(log);
    if (!std::regex_match(text, std::regex(stamp + R"(\[INFO\] first Bearer \[REDACTED\] rest\n)" +
                                               stamp + R"(\[WARN\] two\nlines\n)"))) {
        return "unexpected file content: " + text;
    }
    // The event payload is the WARN line without its final newline: the text after the first
    // newline, "[stamp] [WARN] two\nlines\n", minus one character.
    const std::string second = text.substr(text.find('\n') + 1);
    if (events[0].second != second.substr(0, second.size() - 1)) return "payload is not the line";

    // umask can only be read by setting it, so it is set to 0 and put straight back. With umask
    // 022 the expected mode is 0666 & ~022 = 0644.
    mode_t mask = umask(0);
    umask(mask);
    struct stat info {};
    stat(log.c_str(), &info);
    if ((info.st_mode & 0777) != (0666 & ~mask)) return "log file mode is not 0666 less the umask";

    // A deleted folder is not made again; the line is lost but its event still goes out.
    std::filesystem::remove_all(log.parent_path());
    append_log("INFO", "lost");
    if (std::filesystem::exists(log.parent_path())) return "the log folder was created again";
    if (app->events().size() != 2) return "no event for a line the file did not take";
    return "";
}

TEST(AppendLog, SlotsLineFormAndEvents) {
    // The threadsafe style starts the child by re-running the test binary, so its slots start
    // empty. std::_Exit ends the child without running static destructors, and stderr must match
    // "^$" for a pass.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string broken = log_slots_scenario();
            std::cerr << broken;
            std::_Exit(broken.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

// Runs in a child process of its own, so the write-once slots start empty. Answers the
// first broken expectation, or "" when all hold.
std::string invalid_bytes_scenario() {
    testing::TempHome home;
    init_log_path();
    auto app = std::make_shared<HeadlessApp>();
    set_app_handle(app);
    // Each bad run becomes one U+FFFD: the lone 0xFF, the 0xC3 followed by a space, and the
    // cut-off tail at the end. So four bad bytes give three replacements.
    append_log("INFO", "asset \xFF\xC3 x\xE2\x82");
    auto events = app->events();
    const std::string line = events.empty() ? "" : events[0].second.get<std::string>();
    if (events.size() != 1 || !line.ends_with("] [INFO] asset \uFFFD\uFFFD x\uFFFD")) {
        return "the event does not carry the replaced line: " + line;
    }
    const std::string text = testing::read_file_text(home.log_file());
    if (!text.ends_with("] [INFO] asset \uFFFD\uFFFD x\uFFFD\n")) return "the file holds " + text;

    // Both log commands answer an object whose first field, "content", holds the whole file, so a
    // prefix check ignores the fields after it. Offset 0 asks the tail for everything.
    const std::string content = R"({"content":)" + nlohmann::json(text).dump();
    testing::InvokeResult all = testing::run_invoke({"get_logs"});
    if (all.exit_code != 0 || !all.payload().starts_with(content)) {
        return "get_logs answered " + all.stdout_text;
    }
    testing::InvokeResult tail = testing::run_invoke({"get_log_tail", R"({"offset":0})"});
    if (tail.exit_code != 0 || !tail.payload().starts_with(content)) {
        return "get_log_tail answered " + tail.stdout_text;
    }
    return "";
}

// Bytes that are not UTF-8 reach the file and the event as U+FFFD, so both log commands
// can still read everything the program wrote.
TEST(AppendLog, InvalidBytesAreReplacedBeforeTheLineIsWritten) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string broken = invalid_bytes_scenario();
            std::cerr << broken;
            std::_Exit(broken.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace tavrin
