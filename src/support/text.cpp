#include "support/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace tavrin {

namespace {

// Decodes the code point at `i` into `c` (negative when the bytes there are not UTF-8) and
// returns how many bytes it takes: the whole character, or the maximal subpart of an
// ill-formed sequence, which one U+FFFD replaces. No sequence is longer than four bytes, so
// a window of four decodes as the whole text would and keeps ICU's offsets 32-bit.
size_t next_code_point(std::string_view text, size_t i, UChar32& c) {
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size() - i, 4));
    int32_t next = 0;
    U8_NEXT(text.data() + i, next, length, c);
    return static_cast<size_t>(next);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        i += next_code_point(bytes, i, c);
        if (c < 0) return false;
    }
    return true;
}

Result<void> require_utf8(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return fail("stream did not contain valid UTF-8");
    return {};
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        UChar32 c;
        size_t n = next_code_point(bytes, i, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.substr(i, n));
        }
        i += n;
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
    // Each end is decoded from a window of four bytes; bytes that are not UTF-8 count as no
    // white space and end the trimming.
    auto white = [](UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); };
    while (!text.empty()) {
        UChar32 c;
        size_t next = next_code_point(text, 0, c);
        if (!white(c)) break;
        text.remove_prefix(next);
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
