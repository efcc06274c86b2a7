#pragma once
// The one error convention of the program: a value or the exact text the page shows.
#include <expected>
#include <string>

namespace tavrin {

template <class T>
using Result = std::expected<T, std::string>;

/// Shorthand for the failing side of a Result.
inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

}  // namespace tavrin
