#include "commands/core_commands.hpp"

#include "commands/args.hpp"
#include "commands/respond.hpp"
#include "lib/log.hpp"
#include "settings/settings.hpp"
#include "support/fs.hpp"

namespace tavrin {

namespace {

constexpr const char* kLogUnavailable = "Log file is unavailable.";
// The most of the log one answer carries: a longer log is answered from its last part, which
// the page gets in one message.
constexpr uint64_t kLogAnswerBytes = uint64_t{4} << 20;

// The log from byte `offset` on (clamped to the length), as UTF-8 text; only its last part
// when that is more than one answer carries.
Result<LogTail> read_log_from(uint64_t offset) {
    const std::filesystem::path* path = log_path();
    if (path == nullptr) return fail(kLogUnavailable);
    if (!file_length(*path)) return LogTail{"", 0, *path};
    // The length is taken before the read: bytes appended meanwhile come again next time.
    auto length = file_length(*path);
    if (!length) return fail(length.error());
    auto text = read_text_tail(*path, std::min(offset, *length), kLogAnswerBytes);
    if (!text) return fail(text.error());
    return LogTail{std::move(*text), *length, *path};
}

}  // namespace

void cmd_detect_platform(Invoke& call) { call.resolve("\"macos\""); }

void cmd_get_selections(Invoke& call) { respond_settings(call, load_settings(call.app())); }

void cmd_save_selections(Invoke& call) {
    auto value = arg_value(call, "selections");
    if (!value) {
        call.reject(value.error());
        return;
    }
    auto settings = tavrin_settings_from_value(**value);
    if (!settings) {
        call.reject(invalid_args_text("selections", call.command(), settings.error()));
        return;
    }
    refresh_managed_keys(*settings);
    if (auto saved = save_settings(call.app(), *settings); !saved) {
        call.reject(saved.error());
        return;
    }
    respond_settings(call, *settings);
}

void cmd_get_logs(Invoke& call) {
    const std::filesystem::path* path = log_path();
    if (path == nullptr) {
        call.reject(kLogUnavailable);
        return;
    }
    if (!file_length(*path)) {
        respond_record(call, LogTail{"", 0, *path});
        return;
    }
    auto text = read_text_tail(*path, 0, kLogAnswerBytes);
    if (!text) {
        call.reject(text.error());
        return;
    }
    uint64_t length = file_length(*path).value_or(0);
    respond_record(call, LogTail{std::move(*text), length, *path});
}

void cmd_get_log_tail(Invoke& call) {
    auto offset = arg_u64(call, "offset");
    if (!offset) {
        call.reject(offset.error());
        return;
    }
    respond_record(call, read_log_from(*offset));
}

}  // namespace tavrin
