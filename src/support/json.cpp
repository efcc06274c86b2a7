#include "support/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "support/text.hpp"

namespace tavrin {

namespace {

std::string float_text(double value) {
    // Keeps a fraction mark so 5.0 reads as a floating point number.
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// Thrown by the builder to stop the parse at the first level too deep.
struct TooDeep {};

// Builds the same tree as the library's own parser, from its SAX events, counting the
// depth as arrays and objects open. (Handing the library a parser callback instead makes
// it build with its callback parser, which looks through the whole parent container each
// time an object ends: a document of many small objects then takes quadratic time.)
class Builder {
  public:
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Builder(Json& root, const JsonKeySeen& key_seen) : root_(root), key_seen_(key_seen) {
        open_.reserve(kMaxJsonNesting);  // so opening a level never allocates here
    }

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(Json::number_integer_t value) { return scalar(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(value); }
    bool number_float(Json::number_float_t value, const string_t&) { return scalar(value); }
    bool string(string_t& value) { return scalar(value); }
    bool binary(binary_t& value) { return scalar(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& key) {
        if (key_seen_) key_seen_(static_cast<int>(open_.size()), key);
        auto& members = open_.back()->get_ref<Json::object_t&>();
        auto [member, added] = members.try_emplace(key);
        // A repeated key keeps its last value; the earlier one goes without allocating.
        if (!added) take_apart(member->second);
        member_ = &member->second;
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

  private:
    bool scalar(Json value) {
        put(std::move(value));
        return true;
    }

    // Puts a value where the document is at, and answers where it went.
    Json* put(Json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            auto& items = parent.get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    bool open(Json::value_t kind) {
        if (open_.size() >= static_cast<size_t>(kMaxJsonNesting)) throw TooDeep{};
        open_.push_back(put(Json(kind)));
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    const JsonKeySeen& key_seen_;
    std::vector<Json*> open_;  // the containers open at this point, outermost first
    Json* member_ = nullptr;   // where the value after the latest key goes
};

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

Result<Json> parse_json_text(std::string_view text, const JsonKeySeen& key_seen) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        return fail(
            "parse error at line 1, column 1: syntax error while parsing value - invalid literal; "
            "last read: '<U+FEFF>'; expected '[', '{', or a literal");
    }
    Json value;
    // Whatever is left of the tree when the parse stops short, and the whole of it when a
    // later step fails before it is handed on, goes without allocating.
    TakeApartAtExit tree(value);
    try {
        Builder builder(value, key_seen);
        Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const Json::exception& error) {
        take_apart(value);
        return fail(json_error_text(error));
    } catch (const TooDeep&) {
        take_apart(value);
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

void take_apart(Json& value) noexcept {
    // The containers from `value` down to the one being emptied.
    std::array<Json*, kMaxJsonNesting + 1> path;
    size_t depth = 0;
    path[0] = &value;
    for (;;) {
        Json& container = *path[depth];
        Json* last = nullptr;
        if (auto* items = container.get_ptr<Json::array_t*>(); items && !items->empty()) {
            last = &items->back();
        } else if (auto* members = container.get_ptr<Json::object_t*>();
                   members && !members->empty()) {
            last = &std::prev(members->end())->second;
        }
        if (last == nullptr) {
            // Empty, or no container at all: what holds it can let it go.
            if (depth == 0) break;
            --depth;
        } else if (last->is_structured() && !last->empty() && depth + 1 < path.size()) {
            path[++depth] = last;
            continue;
        }
        Json& parent = *path[depth];
        if (auto* items = parent.get_ptr<Json::array_t*>()) {
            items->pop_back();
        } else if (auto* members = parent.get_ptr<Json::object_t*>()) {
            members->erase(std::prev(members->end()));
        }
    }
    value = nullptr;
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
