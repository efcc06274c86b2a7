/*
 * Task commands that hand a path or an address to the app handle's `open` and answer null on
 * success or the opener's error text. The logs folder is the parent of the log file's path.
 */
#include "commands/open_commands.hpp"

#include "commands/args.hpp"
#include "commands/respond.hpp"
#include "lib/log.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace {

void answer_open(Invoke& call, std::string_view target) {
    respond_null(call, call.app()->open(target));
}

}  // namespace

void cmd_open_logs_folder(Invoke& call) {
    const std::filesystem::path* path = log_path();
    // A missing log path, or one that is a bare file name with no parent, rejects instead of
    // opening an empty path.
    if (path == nullptr || !path->has_parent_path()) {
        call.reject("Logs folder is unavailable.");
        return;
    }
    answer_open(call, path_text(path->parent_path()));
}

void cmd_open_external_url(Invoke& call) {
    // A missing or non-string `url` rejects with the parser's message; otherwise the text is
    // passed to the opener unchanged.
    auto url = arg_string(call, "url");
    if (!url) {
        call.reject(url.error());
        return;
    }
    answer_open(call, *url);
}

void cmd_open_claude_download(Invoke& call) {
    answer_open(call, call.app()->config().claude_download_url);
}

}  // namespace tavrin
