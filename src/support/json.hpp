#pragma once
// JSON helpers over nlohmann/json: the texts for a value of the wrong type ("invalid type:
// {found}, expected {expected}", part of the settings file's error texts, which the page
// shows as they stand), the strict whole-text parse, and compact and pretty writers.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace tavrin {

using Json = nlohmann::json;               // objects keep keys sorted by byte
using OrderedJson = nlohmann::ordered_json;  // objects keep insertion order

/// How a found value is named in those texts: "boolean `true`", "integer `5`",
/// "floating point `1.5`", "string \"x\"", "sequence", "map", "null".
std::string unexpected_text(const Json& value);
/// "invalid type: {found}, expected {expected}".
std::string invalid_type(const Json& found, std::string_view expected);
/// nlohmann's message of a JSON exception without its "[json.exception...] " tag, e.g.
/// "parse error at line 1, column 2: syntax error while parsing value - ...".
std::string json_error_text(const nlohmann::json::exception& error);
/// How deep arrays and objects may nest in a parsed text.
inline constexpr int kMaxJsonNesting = 128;
/// Told of every object key as the parse reads it, with the depth of its object (1 for the
/// members of a top-level object), repeated keys included.
using JsonKeySeen = std::function<void(int depth, const std::string& key)>;
/// Parses the whole text as one JSON value, white space around it allowed, in time linear
/// in its length. The library alone ends its input at a NUL byte and passes over a leading
/// byte-order mark; here both are errors like any other stray byte. The error is the
/// reader's message as `json_error_text` gives it, with its line and column; a text nesting
/// deeper than kMaxJsonNesting fails at the bracket that opens the level too deep with
/// "recursion limit exceeded at line {}, column {}", before the rest is read. An allocation
/// that fails on the way throws std::bad_alloc, after what was built is taken apart.
Result<Json> parse_json_text(std::string_view text, const JsonKeySeen& key_seen = nullptr);
/// Takes a value apart without allocating, innermost containers first, and leaves it null.
/// The library's own destructor first moves the children of a container onto a stack on
/// the heap; when memory has run out, that allocation throws inside a destructor and ends
/// the program. A value nested deeper than kMaxJsonNesting (none that parse_json_text
/// gives) leaves its deepest levels to that destructor.
void take_apart(Json& value) noexcept;
/// Takes a value apart when the scope ends, however it ends: for a document parsed from
/// outside text, which may be as large as the file cap allows.
class TakeApartAtExit {
  public:
    explicit TakeApartAtExit(Json& value) : value_(value) {}
    TakeApartAtExit(const TakeApartAtExit&) = delete;
    TakeApartAtExit& operator=(const TakeApartAtExit&) = delete;
    ~TakeApartAtExit() { take_apart(value_); }

  private:
    Json& value_;
};
/// Compact JSON text (no white space), UTF-8 unescaped; invalid UTF-8 replaced.
std::string to_compact(const Json& value);
std::string to_compact(const OrderedJson& value);
/// Two-space pretty JSON text without a trailing newline.
std::string to_pretty(const Json& value);
std::string to_pretty(const OrderedJson& value);
/// A path-like text for a JSON result: fails with "path contains invalid UTF-8 characters"
/// when it is not valid UTF-8.
Result<std::string> path_json_text(std::string_view bytes);

}  // namespace tavrin
