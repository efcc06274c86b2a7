/*
 * Reads JSON text into a JsonNode tree by recursive descent, keeping member order, repeated keys
 * and the line and column before and after each value, and also converts an nlohmann value into
 * the same tree shape without positions. The Parser walks the text once with one cursor, tracking
 * the current line and where it began, so a position costs nothing until a fault needs one. Each
 * container recurses through value() with its nesting depth. The first fault stops the parse and
 * becomes the whole result, ending in a " at line L column C" suffix from JsonPos. Both paths use
 * one sign rule for integers: zero and up are Unsigned, below zero Integer.
 */
#include "support/json_tree.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace tavrin {

std::string JsonPos::suffix() const {
    if (!known()) return "";
    return fmt::format(" at line {} column {}", line, column);
}

// Builds a one-off nlohmann value from the field that matches the kind, so scalars are worded
// exactly as unexpected_text words them; containers are named without their contents. The closing
// "value" is reached only for a kind outside the enum's listed values.
std::string JsonNode::unexpected() const {
    switch (kind) {
        case Kind::Null:
            return unexpected_text(Json(nullptr));
        case Kind::Boolean:
            return unexpected_text(Json(boolean));
        case Kind::Integer:
            return unexpected_text(Json(integer));
        case Kind::Unsigned:
            return unexpected_text(Json(unsigned_value));
        case Kind::Float:
            return unexpected_text(Json(floating));
        case Kind::String:
            return unexpected_text(Json(text));
        case Kind::Array:
            return "sequence";
        case Kind::Object:
            return "map";
    }
    return "value";
}

namespace {

// A top-level container sits at depth 1, so 128 nested brackets parse and the 129th fails; the
// value equals kMaxJsonNesting.
constexpr int kMaxDepth = 128;

// Single use: text_ is a view, so the text must outlive the parser, and the cursor and line
// counters are never reset; parse_json_tree makes a fresh one for each call.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Result<JsonNode> document() {
        JsonNode root;
        if (auto done = value(root, 0); !done) return fail(done.error());
        skip_space();
        if (pos_ < text_.size()) return fail(error_at(pos_, "trailing characters"));
        return root;
    }

private:
    using Step = Result<void>;

    // Position before the current byte. Outside strings a line break is only white space,
    // which skip_space counts as it passes, and a string with a raw line break is refused,
    // so the line and its start are always up to date here: no rescanning of the line.
    JsonPos here() const { return JsonPos{line_, static_cast<uint32_t>(pos_ - line_start_)}; }

    // Position before byte `index`, for a fault: the reader may have stopped short of
    // `index` or at a line break inside a string, so the rest of the way is counted here.
    // This runs once per document, on its way out.
    JsonPos position(size_t index) const {
        uint32_t line = line_;
        size_t start = line_start_;
        for (size_t k = line_start_; k < index && k < text_.size(); ++k) {
            if (text_[k] == '\n') {
                ++line;
                start = k + 1;
            }
        }
        return JsonPos{line, static_cast<uint32_t>(index - start)};
    }

    // The message for a fault at byte `index` (the end of the text when it ran out).
    std::string error_at(size_t index, std::string_view message) const {
        // Gives the 1-based column of the faulty byte by measuring up to just after it: in "[1 x"
        // the fault at index 3 reads "column 4". At the end of the text nothing follows, so the
        // column is the length of the last line.
        size_t after = index < text_.size() ? index + 1 : text_.size();
        return std::string(message) + position(after).suffix();
    }

    std::string eof(std::string_view message) const { return error_at(text_.size(), message); }

    // Passes only JSON's four white-space bytes; only a line feed starts a new line, so a CR-LF
    // pair counts as one break.
    void skip_space() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                line_start_ = pos_ + 1;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                return;
            }
            ++pos_;
        }
    }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    // begin is taken after the leading white space, so it sits before the value's first byte; end
    // is set only on success. Containers get depth + 1 here, which is what enter() checks.
    Step value(JsonNode& node, int depth) {
        skip_space();
        if (at_end()) return fail(eof("EOF while parsing a value"));
        node.begin = here();
        Step done;
        switch (peek()) {
            case '{':
                done = object(node, depth + 1);
                break;
            case '[':
                done = array(node, depth + 1);
                break;
            case '"':
                node.kind = JsonNode::Kind::String;
                done = string(node.text);
                break;
            case 't':
                node.kind = JsonNode::Kind::Boolean;
                node.boolean = true;
                done = literal("true");
                break;
            // boolean keeps its default false: every caller passes a freshly built node.
            case 'f':
                node.kind = JsonNode::Kind::Boolean;
                done = literal("false");
                break;
            // kind keeps its default Null.
            case 'n':
                done = literal("null");
                break;
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
                    done = number(node);
                } else {
                    return fail(error_at(pos_, "expected value"));
                }
        }
        if (!done) return done;
        node.end = here();
        return {};
    }

    // A cut-off word reports EOF, a wrong byte reports at that byte; a word followed by more
    // letters, such as "truex", passes here and fails in the caller as trailing or unexpected
    // text.
    Step literal(std::string_view word) {
        for (char expected : word) {
            if (at_end()) return fail(eof("EOF while parsing a value"));
            if (peek() != expected) return fail(error_at(pos_, "expected ident"));
            ++pos_;
        }
        return {};
    }

    bool digit() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

    Step digits_after(std::string_view what) {
        if (at_end()) return fail(eof("EOF while parsing a value"));
        if (!digit()) return fail(error_at(pos_, what));
        while (digit()) ++pos_;
        return {};
    }

    // Follows JSON's number grammar: no plus sign, no leading zeros ("01" fails at the 1), and at
    // least one digit after '.' and after the exponent mark. Any fraction or exponent makes the
    // value floating point even when it is whole, so "1.0" and "1e2" are Float.
    Step number(JsonNode& node) {
        size_t start = pos_;
        bool negative = peek() == '-';
        if (negative) ++pos_;
        if (at_end()) return fail(eof("EOF while parsing a value"));
        if (peek() == '0') {
            ++pos_;
            if (digit()) return fail(error_at(pos_, "invalid number"));
        } else if (auto done = digits_after("invalid number"); !done) {
            return done;
        }
        bool fraction = false;
        if (!at_end() && peek() == '.') {
            ++pos_;
            fraction = true;
            if (auto done = digits_after("invalid number"); !done) return done;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            fraction = true;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (auto done = digits_after("invalid number"); !done) return done;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        if (!fraction) {
            if (negative) {
                int64_t value = 0;
                // from_chars fails for values below INT64_MIN, which then fall through to the
                // double reading below.
                if (std::from_chars(first, last, value).ec == std::errc{}) {
                    // "-0" is zero, as it is in a parsed argument value.
                    node.kind = value == 0 ? JsonNode::Kind::Unsigned : JsonNode::Kind::Integer;
                    node.integer = value;
                    node.unsigned_value = 0;
                    return {};
                }
            } else {
                uint64_t value = 0;
                // Example: "18446744073709551616" is one past the uint64_t maximum, so from_chars
                // fails here and the number becomes a Float of about 1.8e19.
                if (std::from_chars(first, last, value).ec == std::errc{}) {
                    node.kind = JsonNode::Kind::Unsigned;
                    node.unsigned_value = value;
                    return {};
                }
            }
        }
        // Fractions, exponents and integers beyond 64 bits read as floating point.
        double value = 0;
        // A magnitude beyond double's range, such as "1e400", fails here; the fault is placed on
        // the number's last byte.
        auto [end, error] = std::from_chars(first, last, value);
        if (error != std::errc{} || end != last || !std::isfinite(value)) {
            return fail(error_at(pos_ - 1, "number out of range"));
        }
        node.kind = JsonNode::Kind::Float;
        node.floating = value;
        return {};
    }

    // Reads exactly four hex digits of either case, most significant first, giving 0 to 0xFFFF; a
    // fifth digit is left as ordinary string content.
    Result<uint32_t> hex4() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return fail(eof("EOF while parsing a string"));
            char c = peek();
            uint32_t nibble;
            if (c >= '0' && c <= '9') {
                nibble = static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                nibble = static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                nibble = static_cast<uint32_t>(c - 'A' + 10);
            } else {
                return fail(error_at(pos_, "invalid escape"));
            }
            value = value * 16 + nibble;
            ++pos_;
        }
        return value;
    }

    // Encodes one code point as 1 to 4 UTF-8 bytes; unicode_escape never passes a surrogate and
    // never more than 0x10FFFF. Example: 0xE9 gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) =
    // 0xA9.
    static void append_utf8(std::string& out, uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // A surrogate is accepted only as a leading one (D800 to DBFF) directly followed by an escaped
    // trailing one (DC00 to DFFF); either alone fails, at the last hex digit read or at the byte
    // where the second escape should begin.
    Step unicode_escape(std::string& out) {
        auto code = hex4();
        if (!code) return fail(code.error());
        if (*code >= 0xDC00 && *code <= 0xDFFF) {
            return fail(error_at(pos_ - 1, "lone trailing surrogate in hex escape"));
        }
        if (*code >= 0xD800 && *code <= 0xDBFF) {
            // substr yields an empty view at the end of the text, so the EOF case is told apart
            // just after.
            if (text_.substr(pos_, 2) != "\\u") {
                if (at_end()) return fail(eof("EOF while parsing a string"));
                return fail(error_at(pos_, "lone leading surrogate in hex escape"));
            }
            pos_ += 2;
            auto low = hex4();
            if (!low) return fail(low.error());
            if (*low < 0xDC00 || *low > 0xDFFF) {
                return fail(error_at(pos_ - 1, "lone leading surrogate in hex escape"));
            }
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, *code);
        return {};
    }

    // Expects pos_ on the opening quote and appends to `out`, which callers pass empty. Runs of
    // ordinary bytes are copied one append at a time; bytes from 0x80 up are copied as they stand,
    // not checked as UTF-8. Every byte below 0x20, line feeds included, must arrive escaped.
    Step string(std::string& out) {
        ++pos_;  // opening quotation mark
        for (;;) {
            size_t run = pos_;
            while (pos_ < text_.size()) {
                unsigned char c = static_cast<unsigned char>(text_[pos_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++pos_;
            }
            out.append(text_.substr(run, pos_ - run));
            if (at_end()) return fail(eof("EOF while parsing a string"));
            char c = peek();
            if (c == '"') {
                ++pos_;
                return {};
            }
            if (c != '\\') {
                return fail(error_at(
                    pos_, "control character (\\u0000-\\u001F) found while parsing a string"));
            }
            ++pos_;
            if (at_end()) return fail(eof("EOF while parsing a string"));
            char escape = peek();
            ++pos_;
            switch (escape) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u':
                    if (auto done = unicode_escape(out); !done) return done;
                    break;
                default:
                    // pos_ has already moved past the escape letter, so pos_ - 1 puts the fault on
                    // it: for "\x" the x is reported.
                    return fail(error_at(pos_ - 1, "invalid escape"));
            }
        }
    }

    // Called after the bracket is consumed, so the fault lands on the byte after the bracket that
    // is too deep, before anything inside that level is read.
    Step enter(int depth) {
        if (depth > kMaxDepth) return fail(error_at(pos_, "recursion limit exceeded"));
        return {};
    }

    // Each item is added first and then parsed in place; a failure drops the whole partial tree
    // with the Result. After a comma, ']' is a trailing-comma fault, while end of text is left for
    // value() to report.
    Step array(JsonNode& node, int depth) {
        node.kind = JsonNode::Kind::Array;
        ++pos_;
        if (auto ok = enter(depth); !ok) return ok;
        skip_space();
        if (at_end()) return fail(eof("EOF while parsing a list"));
        if (peek() == ']') {
            ++pos_;
            return {};
        }
        for (;;) {
            JsonNode& item = node.items.emplace_back();
            if (auto done = value(item, depth); !done) return done;
            skip_space();
            if (at_end()) return fail(eof("EOF while parsing a list"));
            if (peek() == ']') {
                ++pos_;
                return {};
            }
            if (peek() != ',') return fail(error_at(pos_, "expected `,` or `]`"));
            ++pos_;
            skip_space();
            if (!at_end() && peek() == ']') return fail(error_at(pos_, "trailing comma"));
        }
    }

    // Members go into a vector in reading order, so a repeated key gives two members and the later
    // never replaces the earlier. The key check at the loop's top is safe because both ways into
    // it have already ruled out end of text.
    Step object(JsonNode& node, int depth) {
        node.kind = JsonNode::Kind::Object;
        ++pos_;
        if (auto ok = enter(depth); !ok) return ok;
        skip_space();
        if (at_end()) return fail(eof("EOF while parsing an object"));
        if (peek() == '}') {
            ++pos_;
            return {};
        }
        for (;;) {
            if (peek() != '"') return fail(error_at(pos_, "key must be a string"));
            JsonMember& member = node.members.emplace_back();
            if (auto done = string(member.key); !done) return done;
            // Taken right after the closing quote, before any white space.
            member.key_end = here();
            skip_space();
            if (at_end()) return fail(eof("EOF while parsing an object"));
            if (peek() != ':') return fail(error_at(pos_, "expected `:`"));
            ++pos_;
            if (auto done = value(member.value, depth); !done) return done;
            skip_space();
            if (at_end()) return fail(eof("EOF while parsing an object"));
            if (peek() == '}') {
                ++pos_;
                return {};
            }
            if (peek() != ',') return fail(error_at(pos_, "expected `,` or `}`"));
            ++pos_;
            skip_space();
            if (at_end()) return fail(eof("EOF while parsing a value"));
            if (peek() == '}') return fail(error_at(pos_, "trailing comma"));
        }
    }

    std::string_view text_;
    size_t pos_ = 0;
    // line_ counts from 1 and line_start_ is the index of the current line's first byte; only
    // skip_space advances them.
    uint32_t line_ = 1;
    size_t line_start_ = 0;
};

}  // namespace

Result<JsonNode> parse_json_tree(std::string_view text) { return Parser(text).document(); }

// Nodes get no positions, so begin, end and key_end stay unknown and suffix() adds nothing.
// Members come in the Json object's own key order, not document order. Each level spends one of
// `depth`: with depth 1, {"a":{"b":1}} gives member "a" an Object with no members.
JsonNode json_tree_from_value(const Json& value, int depth) {
    JsonNode node;
    switch (value.type()) {
        case Json::value_t::boolean:
            node.kind = JsonNode::Kind::Boolean;
            node.boolean = value.get<bool>();
            break;
        case Json::value_t::number_integer:
            // Signed integers from 0 up become Unsigned, matching the parser, where only negative
            // integers are Integer.
            if (value.get<int64_t>() >= 0) {
                node.kind = JsonNode::Kind::Unsigned;
                node.unsigned_value = static_cast<uint64_t>(value.get<int64_t>());
            } else {
                node.kind = JsonNode::Kind::Integer;
                node.integer = value.get<int64_t>();
            }
            break;
        case Json::value_t::number_unsigned:
            node.kind = JsonNode::Kind::Unsigned;
            node.unsigned_value = value.get<uint64_t>();
            break;
        case Json::value_t::number_float:
            node.kind = JsonNode::Kind::Float;
            node.floating = value.get<double>();
            break;
        case Json::value_t::string:
            node.kind = JsonNode::Kind::String;
            node.text = value.get<std::string>();
            break;
        case Json::value_t::array:
            node.kind = JsonNode::Kind::Array;
            if (depth > 0) {
                node.items.reserve(value.size());
                for (const Json& item : value) node.items.push_back(json_tree_from_value(item, depth - 1));
            }
            break;
        case Json::value_t::object:
            node.kind = JsonNode::Kind::Object;
            if (depth > 0) {
                for (const auto& [key, member] : value.items()) {
                    node.members.push_back(JsonMember{key, {}, json_tree_from_value(member, depth - 1)});
                }
            }
            break;
        // Null and any other type keep the default Null kind.
        default:
            break;
    }
    return node;
}

}  // namespace tavrin
