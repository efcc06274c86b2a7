#include <gtest/gtest.h>

#include "support/text.hpp"

namespace tavrin {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        const char* text;
        const char* trimmed;
    };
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
    for (const Case& c : cases) EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace tavrin
