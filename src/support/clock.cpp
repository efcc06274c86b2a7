/*
 * Formats the current local time with a strftime pattern.
 */
#include "support/clock.hpp"

#include <ctime>

namespace tavrin {

std::string local_time_now(const char* pattern) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[128];
    // A result that does not fit the buffer gives 0, hence an empty string.
    size_t size = std::strftime(buffer, sizeof buffer, pattern, &local);
    return std::string(buffer, size);
}

}  // namespace tavrin
