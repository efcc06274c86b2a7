#include <gtest/gtest.h>

#include "lib/log.hpp"

namespace tavrin {
namespace {

TEST(MaskBearerTokens, Cases) {
    struct Case {
        const char* input;
        const char* expected;
    };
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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mask_bearer_tokens(c.input), c.expected) << c.input;
    }
}

}  // namespace
}  // namespace tavrin
