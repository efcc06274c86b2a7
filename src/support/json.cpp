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

// Thrown from the parser's callback to stop it at the first level too deep.
struct TooDeep {};

// The line and column (both from 1) of the first bracket that opens a level deeper than
// kMaxJsonNesting, in a text whose part before that bracket is valid JSON.
std::pair<size_t, size_t> too_deep_at(std::string_view text) {
    size_t line = 1, column = 0;
    int depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
        }
        if (in_string) {
            in_string = escaped || c != '"';
            escaped = !escaped && c == '\\';
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonNesting) break;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return {line, column};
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
    // The parser reports each array and object as it opens, at the depth of its parent, so
    // the walk stops before a deep document is built (and has to be taken apart again).
    const Json::parser_callback_t guarded = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (depth >= kMaxJsonNesting && (event == Json::parse_event_t::array_start ||
                                         event == Json::parse_event_t::object_start)) {
            throw TooDeep{};
        }
        return !callback || callback(depth, event, parsed);
    };
    Json value;
    try {
        value = Json::parse(text.begin(), text.end(), guarded);
    } catch (const Json::exception& error) {
        return fail(json_error_text(error));
    } catch (const TooDeep&) {
        auto [line, column] = too_deep_at(text);
        return fail(fmt::format("recursion limit exceeded at line {}, column {}", line, column));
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
