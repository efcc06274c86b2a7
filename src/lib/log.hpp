#pragma once
// The program's log: one masked line per call appended to tavrin.log, and once the setup
// hook has stored the application handle, the same line as a "log-line" event.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_handle.hpp"

namespace tavrin {

/// Appends one line at "INFO" or "WARN"; bytes of the message that are not UTF-8 become
/// U+FFFD, so the log stays readable as text. Never fails; safe from any thread.
void append_log(std::string_view level, std::string_view message);
/// Replaces every bearer token (and the word before it) by "Bearer [REDACTED]".
std::string mask_bearer_tokens(std::string_view message);

/// Sets the log-path slot; a second call leaves the first value.
void set_log_path(std::filesystem::path path);
/// The log-path slot, or nothing when it is unset.
const std::filesystem::path* log_path();
/// Sets the application-handle slot; a second call leaves the first value.
void set_app_handle(AppHandlePtr app);

}  // namespace tavrin
