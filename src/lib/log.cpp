/*
 * Masks bearer tokens and records messages. Each append_log call builds one timestamped, masked
 * line and appends it to the file in the log-path slot. When the app-handle slot holds a handle,
 * it also emits that line as a "log-line" event. Both slots are WriteOnce values, and until
 * set_log_path runs, append_log does nothing, not even the event.
 */
#include "lib/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "support/clock.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace {

// A process-wide slot that is set at most once; readers see nothing or the whole value.
template <class T>
class WriteOnce {
public:
    // call_once runs the lambda only for the first caller, so stored tells whether this call won.
    // A racing caller waits for that store to end and gets false.
    bool set(T value) {
        bool stored = false;
        std::call_once(once_, [&] {
            value_ = std::move(value);
            ready_.store(true, std::memory_order_release);
            stored = true;
        });
        return stored;
    }
    const T* get() const { return ready_.load(std::memory_order_acquire) ? &value_ : nullptr; }

private:
    std::once_flag once_;
    std::atomic<bool> ready_{false};
    T value_{};
};

WriteOnce<std::filesystem::path> log_path_slot;
WriteOnce<AppHandlePtr> app_handle_slot;
std::mutex app_handle_lock;

// Characters a token may hold after "bearer ". Trailing '=' padding is taken separately, after
// these.
bool token_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
}

// Finds "bearer " from `from`, folding ASCII letters only.
size_t find_bearer(std::string_view text, size_t from) {
    static constexpr std::string_view word = "bearer ";
    for (size_t i = from; i + word.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < word.size()) {
            char c = text[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[k]) break;
            ++k;
        }
        if (k == word.size()) return i;
    }
    return std::string_view::npos;
}

}  // namespace

// Example: "x BEARER ab.c== y" matches at 2. end runs from 9 over "ab.c" to 13, then over "==" to
// 15, giving "x Bearer [REDACTED] y". No word boundary is needed before the match.
std::string mask_bearer_tokens(std::string_view message) {
    static constexpr std::string_view replacement = "Bearer [REDACTED]";
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t found = find_bearer(message, pos);
        if (found == std::string_view::npos) break;
        // 7 is the length of "bearer ". An empty token is still replaced.
        size_t end = found + 7;
        while (end < message.size() && token_char(static_cast<unsigned char>(message[end]))) ++end;
        while (end < message.size() && message[end] == '=') ++end;
        out.append(message.substr(pos, found - pos));
        out.append(replacement);
        // The search resumes in the original message past the token, so the inserted replacement
        // is never matched again.
        pos = end;
    }
    out.append(message.substr(pos));
    return out;
}

void set_log_path(std::filesystem::path path) { log_path_slot.set(std::move(path)); }

const std::filesystem::path* log_path() { return log_path_slot.get(); }

void set_app_handle(AppHandlePtr app) { app_handle_slot.set(std::move(app)); }

void append_log(std::string_view level, std::string_view message) {
    const std::filesystem::path* path = log_path();
    if (path == nullptr) return;
    std::string line = "[" + local_time_now("%Y-%m-%d %H:%M:%S") + "] [" + std::string(level) +
                       "] " + mask_bearer_tokens(lossy_utf8(message));
    // Only a regular file is appended to; a FIFO or a device there is passed over at once.
    if (FileDescriptor fd = open_regular_for_append(*path)) {
        std::string text = line + "\n";
        // One write call: concurrent appenders each land their line whole.
        [[maybe_unused]] ssize_t ignored = ::write(fd.get(), text.data(), text.size());
    }
    // The stored handle may itself be empty. The mutex keeps emits from different threads from
    // overlapping.
    if (const AppHandlePtr* app = app_handle_slot.get(); app != nullptr && *app) {
        std::lock_guard guard(app_handle_lock);
        [[maybe_unused]] auto ignored = (*app)->emit("log-line", nlohmann::json(line));
    }
}

}  // namespace tavrin
