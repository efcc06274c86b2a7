#pragma once
// Text helpers: UTF-8 checks and lossy conversion, ASCII and Unicode lower-casing, trimming.
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace tavrin {

/// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);
/// Passes valid UTF-8; other bytes fail with "stream did not contain valid UTF-8".
Result<void> require_utf8(std::string_view bytes);
/// The bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
/// A path's bytes as text, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
/// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view text);
/// Full Unicode lower-case mapping (a character may become several).
std::string unicode_lower(std::string_view text);
/// Removes Unicode White_Space characters (ASCII blanks, NBSP, U+2003, U+3000, ...) from
/// both ends.
std::string_view trim(std::string_view text);
/// True when `haystack` contains `needle`.
inline bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

}  // namespace tavrin
