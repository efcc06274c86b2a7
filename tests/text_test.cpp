/*
 * Checks the text helpers against tables of inputs. trim must strip ASCII and multibyte Unicode
 * white space from both ends, while leaving inner spaces, zero-width characters and invalid bytes
 * alone. The UTF-8 functions must agree with each other: lossy_utf8 replaces each maximal
 * ill-formed subpart with one replacement character, and is_valid_utf8 accepts exactly the inputs
 * that this replacement leaves unchanged.
 */
#include <gtest/gtest.h>

#include "support/text.hpp"

namespace tavrin {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        const char* text;
        const char* trimmed;
    };
    // Inner white space of any kind stays, an input made only of white space trims to empty, and
    // an empty input stays empty.
    const Case cases[] = {
        {" \t\n\r\v\fa b\t ", "a b"},
        {"\u00A0host\u00A0", "host"},
        {"\u2003\u300010.0.0.7\u3000", "10.0.0.7"},
        {"\u0085\u1680x\u2028\u202F\u205F", "x"},
        {"a\u00A0\u3000b", "a\u00A0\u3000b"},
        {" \u00A0\u2003\u3000\n", ""},
        {"", ""},
        {"\u200Bx\u200B", "\u200Bx\u200B"},  // ZERO WIDTH SPACE is no white space
        {" \xFFx\xC2 ", "\xFFx\xC2"},        // bytes that are not UTF-8 stay
        {"\xA0x", "\xA0x"},                  // a lone continuation byte is no NBSP
    };
    // The input is streamed with each failure so the failing row can be found.
    for (const Case& c : cases) EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
}

TEST(Utf8, InvalidBytesAreRefusedAndEachMaximalSubpartBecomesOneReplacement) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string lossy;  // the text with U+FFFD (here "#") per maximal ill-formed subpart
    };
    // The first case is built with an explicit length so the embedded NUL byte is part of the
    // input, not its end.
    const Case cases[] = {
        {"ascii and NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"largest code point and U+FFFF", "\xF4\x8F\xBF\xBF\xEF\xBF\xBF",
         "\xF4\x8F\xBF\xBF\xEF\xBF\xBF"},
        {"truncated sequences and lone continuations",
         "a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
         "a###b#c##d"},
        {"surrogate", "\xED\xA0\x80", "###"},
        {"overlong forms", "\xC0\xAF\xE0\x80\xAF", "#####"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "####"},
        {"bytes never used", "\xF5\xFE\xFF", "###"},
        {"cut short at the end", "x\xF0\x9F\x98", "x#"},
    };
    const std::string replacement = "\xEF\xBF\xBD";
    for (const Case& c : cases) {
        std::string expected;
        // Each '#' expands to the three replacement bytes, so a literal '#' cannot appear in these
        // rows.
        for (char ch : c.lossy) expected += ch == '#' ? replacement : std::string(1, ch);
        EXPECT_EQ(lossy_utf8(c.bytes), expected) << c.name;
        // A case counts as valid exactly when its lossy column has no '#', that is, when lossy
        // conversion would change nothing.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.lossy) << c.name;
    }
}

}  // namespace
}  // namespace tavrin
