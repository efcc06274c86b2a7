#pragma once
// A JSON tree that keeps what nlohmann's DOM drops: members in document order, repeated
// keys, and the line and column of every value. The settings reader needs all three to
// report the first fault of a file the way the page shows it ("... at line 3 column 12").
// Trees made from an nlohmann value carry no positions and list members in key order.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace tavrin {

/// A place in the source text: line from 1; column counts the bytes of that line up to
/// the place. line 0 means "no position" (a tree made from an nlohmann value).
struct JsonPos {
    uint32_t line = 0;
    uint32_t column = 0;

    bool known() const { return line != 0; }
    /// " at line L column C", or "" without a position.
    std::string suffix() const;
    /// The place one byte further on the same line.
    JsonPos next() const { return known() ? JsonPos{line, column + 1} : JsonPos{}; }
};

struct JsonMember;

struct JsonNode {
    enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    int64_t integer = 0;           // Integer: a negative number
    uint64_t unsigned_value = 0;   // Unsigned: a number from 0 up
    double floating = 0;           // Float: a fraction, an exponent or out of integer range
    std::string text;              // String
    std::vector<JsonNode> items;   // Array
    std::vector<JsonMember> members;  // Object, in document order, repeats kept
    JsonPos begin;  // before the value's first byte
    JsonPos end;    // after the value's last byte

    bool is_container() const { return kind == Kind::Array || kind == Kind::Object; }
    /// How a reader's message names this value ("boolean `true`", "sequence", "map", ...).
    std::string unexpected() const;
};

struct JsonMember {
    std::string key;
    JsonPos key_end;  // after the key's closing quotation mark
    JsonNode value;
};

/// Parses UTF-8 JSON text whose only content is one value with optional white space
/// around it. Errors read like "expected `,` or `}` at line 2 column 7"; nesting deeper
/// than 128 levels is refused ("recursion limit exceeded").
Result<JsonNode> parse_json_tree(std::string_view text);

/// The same tree without positions, members in the value's own (sorted) key order.
/// Containers deeper than `depth` levels keep only their kind: no reader of a record
/// looks further down than its own fields.
JsonNode json_tree_from_value(const Json& value, int depth = 32);

}  // namespace tavrin
