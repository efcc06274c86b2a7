#include "support/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace tavrin {

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when none starts there. For an invalid
// start, `maximal` receives the length of the maximal subpart to replace by one U+FFFD.
size_t utf8_sequence(std::string_view s, size_t i, size_t& maximal) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    maximal = 1;
    if (c < 0x80) return 1;
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        unsigned char b = byte(i + k);
        unsigned char low = k == 1 ? lo : 0x80;
        unsigned char high = k == 1 ? hi : 0xBF;
        if (b < low || b > high) return 0;
        maximal = k + 1;
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    size_t maximal = 0;
    for (size_t i = 0; i < bytes.size();) {
        size_t n = utf8_sequence(bytes, i, maximal);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t maximal = 0;
    for (size_t i = 0; i < bytes.size();) {
        size_t n = utf8_sequence(bytes, i, maximal);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += maximal;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string unicode_lower(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string_view trim(std::string_view text) {
    // A code point is at most four bytes, so each end is decoded from a window of four;
    // bytes that are not UTF-8 count as no white space and end the trimming.
    auto white = [](UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); };
    while (!text.empty()) {
        const char* window = text.data();
        int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), 4));
        int32_t next = 0;
        UChar32 c;
        U8_NEXT(window, next, length, c);
        if (!white(c)) break;
        text.remove_prefix(static_cast<size_t>(next));
    }
    while (!text.empty()) {
        int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), 4));
        const char* window = text.data() + text.size() - static_cast<size_t>(length);
        int32_t start = length;
        UChar32 c;
        U8_PREV(window, 0, start, c);
        if (!white(c)) break;
        text.remove_suffix(static_cast<size_t>(length - start));
    }
    return text;
}

}  // namespace tavrin
