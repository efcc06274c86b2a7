#include "support/json.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "support/text.hpp"

namespace tavrin {

namespace {

std::string float_text(double value) {
    // Keeps a fraction mark so 5.0 reads as a floating point number.
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string unexpected_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case Json::value_t::string:
            return fmt::format("string {}", to_compact(value));
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected_text(found), expected);
}

std::string json_error_text(const nlohmann::json::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with("[json.exception.")) {
        if (auto close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    return std::string(text);
}

Result<Json> parse_json_text(std::string_view text, const Json::parser_callback_t& callback) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        return fail(
            "parse error at line 1, column 1: syntax error while parsing value - invalid literal; "
            "last read: '<U+FEFF>'; expected '[', '{', or a literal");
    }
    Json value;
    try {
        value = Json::parse(text.begin(), text.end(), callback);
    } catch (const Json::exception& error) {
        return fail(json_error_text(error));
    }
    // A NUL inside a string is already an error, so one here stands after the value.
    if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
        size_t line_start = text.rfind('\n', nul);
        size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + nul, '\n'));
        size_t column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
        return fail(
            fmt::format("parse error at line {}, column {}: syntax error while parsing "
                        "value - invalid literal; last read: '<U+0000>'; expected end "
                        "of input",
                        line, column));
    }
    return value;
}

std::string to_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string to_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty(const OrderedJson& value) {
    return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<std::string> path_json_text(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return fail("path contains invalid UTF-8 characters");
    return std::string(bytes);
}

}  // namespace tavrin
