#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/json.hpp"

namespace tavrin {
namespace {

// Levels of arrays and objects in turn, `levels` deep, around one number.
std::string nested(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
    text += "1";
    for (int i = levels - 1; i >= 0; --i) text += i % 2 == 0 ? "]" : "}";
    return text;
}

// parse_json_text builds its tree itself from the library's events: the same values, of the
// same types, and the library's own messages.
TEST(JsonText, ReadsWhatTheLibraryReads) {
    const std::string texts[] = {
        R"({"a": 1, "b": [true, false, null], "c": {"d": "e"}})",
        // A repeated key keeps its last value whole, whatever the earlier one held.
        R"({"a": [1, [2, {"x": 3}]], "b": 0, "a": 4})",
        R"({"a": {"b": 1}, "a": {"c": 2}})",
        R"({"a": 1, "a": {"b": [2]}})",
        R"([-0, 0, -1, 18446744073709551615, 18446744073709551616, -9223372036854775808,
            -9223372036854775809, 1.5, 1e2, 1E-2, 0.0])",
        R"(["\u00e9\ud83d\ude00\n\/", "", "caf\u00e9"])",
        "5", "\"x\"", "null", " \n true \t ", "{}", "[]", "[[], {}, [{}]]", R"({"a": {}})",
        nested(128),
        // Faults, each with the library's message and position.
        R"({"a": 1,})", "[1 2]", R"({"a"})", "", "[", R"({"a": 1} x)", "[01]", R"("\x")",
        "[tru]", "\"a\tb\"", "[1e999]", "{\n  \"a\": [1,\n  ]\n}", nested(128) + "]",
    };
    for (const std::string& text : texts) {
        Json expected;
        std::string expected_error;
        try {
            expected = Json::parse(text);
        } catch (const Json::exception& error) {
            expected_error = json_error_text(error);
        }
        auto parsed = parse_json_text(text);
        if (expected_error.empty()) {
            ASSERT_TRUE(parsed) << text << ": " << parsed.error();
            EXPECT_EQ(*parsed, expected) << text;
            EXPECT_EQ(parsed->dump(), expected.dump()) << text;  // the number types too
        } else {
            ASSERT_FALSE(parsed) << text;
            EXPECT_EQ(parsed.error(), expected_error) << text;
        }
    }
}

TEST(JsonText, TellsEveryKeyWithTheDepthOfItsObject) {
    std::vector<std::pair<int, std::string>> seen;
    auto parsed = parse_json_text(R"({"a": {"b": 1, "b": 2}, "c": [{"d": null}], "a": 0})",
                                  [&](int depth, const std::string& key) {
                                      seen.emplace_back(depth, key);
                                  });
    ASSERT_TRUE(parsed) << parsed.error();
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "a"}, {2, "b"}, {2, "b"}, {1, "c"}, {3, "d"}, {1, "a"}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(*parsed, Json::parse(R"({"a": 0, "c": [{"d": null}]})"));
}

TEST(JsonText, TakingApartLeavesNullAtAnyDepth) {
    auto parsed = parse_json_text(nested(128));
    ASSERT_TRUE(parsed);
    Json wide = Json::object();
    for (int i = 0; i < 1000; ++i) wide["k" + std::to_string(i)] = {{"n", i}, {"list", {i, "x"}}};
    // Deeper than any parsed document: the levels past the bound go the library's way.
    Json deep = 1;
    for (int i = 0; i < 1000; ++i) {
        deep = i % 2 == 0 ? Json::array({std::move(deep)}) : Json{{"k", std::move(deep)}};
    }
    Json values[] = {std::move(*parsed), std::move(wide), std::move(deep), Json("text"), Json(5),
                     Json::array(), Json::object()};
    for (Json& value : values) {
        take_apart(value);
        EXPECT_TRUE(value.is_null());
    }
}

}  // namespace
}  // namespace tavrin
