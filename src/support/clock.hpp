#pragma once
// Local time formatted with strftime.
#include <string>

namespace tavrin {

/// The local time now, formatted with a strftime pattern.
std::string local_time_now(const char* pattern);

}  // namespace tavrin
