/*
 * Checks parse_json_tree and json_tree_from_value. parse_json_tree keeps members in text order,
 * including repeated keys, and records decoded strings, number kinds and byte positions.
 * json_tree_from_value builds the same node shape from a parsed Json. Positions render through
 * suffix() as " at line L column C", and each error is a message followed by such a suffix.
 */
#include <gtest/gtest.h>

#include "support/json_tree.hpp"

namespace tavrin {
namespace {

TEST(JsonTree, StringsNumbersAndPositions) {
    auto tree = parse_json_tree(
        "{\"a\": \"\\u00e9\\ud83d\\ude00\\n\\/\",\n \"b\": [-5, 18446744073709551615, "
        "18446744073709551616, 1e2, 0.5],\n \"a\": null}");
    ASSERT_TRUE(tree.has_value()) << tree.error();
    ASSERT_EQ(tree->members.size(), 3u) << "repeated keys are kept";
    EXPECT_EQ(tree->members[0].value.text, "\xC3\xA9\xF0\x9F\x98\x80\n/");
    EXPECT_EQ(tree->members[2].key, "a");
    EXPECT_EQ(tree->members[2].key_end.suffix(), " at line 3 column 4");
    const auto& numbers = tree->members[1].value.items;
    EXPECT_EQ(numbers[0].unexpected(), "integer `-5`");
    EXPECT_EQ(numbers[1].unexpected(), "integer `18446744073709551615`");
    // One past the largest unsigned 64-bit value cannot be an integer, so it becomes a float; 1e2
    // likewise prints as `100.0`.
    EXPECT_EQ(numbers[2].kind, JsonNode::Kind::Float);
    EXPECT_EQ(numbers[3].unexpected(), "floating point `100.0`");
    // end marks a number's last byte: 0.5 spans columns 61 to 63 of the second line.
    EXPECT_EQ(numbers[4].end.suffix(), " at line 2 column 63");
}

TEST(JsonTree, SyntaxErrors) {
    // Columns point where reading stopped: in [tru], column 5 is the `]` after the partial word.
    const std::pair<std::string, std::string> cases[] = {
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
        {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[01]", "invalid number at line 1 column 3"},
        {"[1e999]", "number out of range at line 1 column 6"},
        {"[tru]", "expected ident at line 1 column 5"},
        {"[\n  @]", "expected value at line 2 column 3"},
        {"[\"abc", "EOF while parsing a string at line 1 column 5"},
        {std::string(200, '['), "recursion limit exceeded at line 1 column 130"},
    };
    for (const auto& [text, expected] : cases) {
        auto tree = parse_json_tree(text);
        // A parse that wrongly succeeds compares as <parsed>, so the failure still shows the
        // input.
        EXPECT_EQ(tree.has_value() ? "<parsed>" : tree.error(), expected) << text;
    }
}

TEST(JsonTree, PositionsCountBytesFarAlongOneLine) {
    // Over 64 KiB on one line; every member holds a two-byte and a four-byte character.
    std::string head = "{";
    for (int i = 0; i < 5000; ++i)
        head += "\"k" + std::to_string(i) + "\":\"\xC3\xA9\xF0\x9F\x98\x80\",";
    auto tree = parse_json_tree(head + "\"z\":1}");
    ASSERT_TRUE(tree.has_value()) << tree.error();
    // The final 1 sits five bytes past the end of head, so columns count bytes, not characters,
    // and keep counting beyond 65,535.
    EXPECT_EQ(tree->members.back().value.end.suffix(),
              " at line 1 column " + std::to_string(head.size() + 5));

    // A raw newline in a string is reported on the new line at column 0. After the newline, é and
    // the emoji take six bytes, which puts the `}` after tru at column 13.
    const std::pair<std::string, std::string> cases[] = {
        {"\"z\":1 2}", "expected `,` or `}` at line 1 column " + std::to_string(head.size() + 7)},
        {"\"z\":\"\xC3\xA9\n\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\n\"\xC3\xA9\xF0\x9F\x98\x80\":tru}", "expected ident at line 2 column 13"},
    };
    for (const auto& [tail, expected] : cases) {
        auto bad = parse_json_tree(head + tail);
        EXPECT_EQ(bad.has_value() ? "<parsed>" : bad.error(), expected) << tail;
    }
}

TEST(JsonTree, FromValueKeepsOnlyKindsBelowTheDepth) {
    Json deep = Json::array();
    for (int i = 0; i < 10000; ++i) deep = Json::array({std::move(deep)});
    // Built from a value, members come out sorted by key and carry no known positions, even beside
    // a 10,000-level array.
    JsonNode node = json_tree_from_value(Json{{"b", 1}, {"a", std::move(deep)}});
    ASSERT_EQ(node.members.size(), 2u);
    EXPECT_EQ(node.members[0].key, "a") << "members in sorted key order";
    EXPECT_FALSE(node.members[0].value.begin.known());
    // Json{5} is a one-element array, hence items[0].
    EXPECT_EQ(json_tree_from_value(Json{5}).items[0].unexpected(), "integer `5`");
}

}  // namespace
}  // namespace tavrin
