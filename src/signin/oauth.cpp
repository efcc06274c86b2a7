#include "signin/oauth.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <climits>
#include <new>
#include <thread>

#include "deps/node_process.hpp"
#include "deps/runtime.hpp"
#include "lib/log.hpp"
#include "support/digest.hpp"
#include "support/fs.hpp"
#include "support/home.hpp"
#include "support/json.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVersionPrefix = "mcp-remote-";
constexpr std::string_view kBackgroundNodeDetail =
    "A previous sign-in attempt left a background Node process running. Close any orphaned "
    "Node windows, reopen Tavrin, and try Connect again.";
// What the tool says when a sign-in for the endpoint already waits in another of its runs.
constexpr std::string_view kPendingElsewherePhrase =
    "authentication is still pending in another instance";
constexpr std::string_view kPendingElsewhereDetail =
    "Another sign-in for this server is waiting in a browser (perhaps started by Claude "
    "Desktop). Finish or close it, then press Connect again.";

/// The `.mcp-auth` folder when there is a home folder and its status can be read.
std::optional<fs::path> auth_folder() {
    auto home = home_dir();
    if (!home) return std::nullopt;
    fs::path folder = *home / ".mcp-auth";
    if (!path_exists(folder)) return std::nullopt;
    return folder;
}

/// A file read whole and parsed as JSON; nothing when it is unreadable, not UTF-8 or not JSON.
std::optional<Json> read_json_file(const fs::path& path) {
    auto text = read_text_file(path);
    if (!text) return std::nullopt;
    auto value = parse_json_text(*text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

/// A member that is a non-negative JSON integer, or nothing.
std::optional<uint64_t> non_negative_member(const Json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (found->is_number_unsigned()) return found->get<uint64_t>();
    if (found->is_number_integer() && found->get<int64_t>() >= 0) {
        return static_cast<uint64_t>(found->get<int64_t>());
    }
    return std::nullopt;
}

/// A decimal unsigned 32-bit number with an optional leading "+", the whole text consumed.
std::optional<uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

/// Kills whatever `lsof` says still listens on the local port.
void stop_port_listeners(uint16_t port) {
    append_log("INFO",
               fmt::format("Stopping any process still listening on OAuth callback port {}", port));
    ProcessOptions options;
    options.stdin_mode = Stdio::Null;
    options.stdout_mode = Stdio::Capture;
    options.stderr_mode = Stdio::Null;
    auto run = run_process("lsof", {"-ti", fmt::format("tcp:{}", port)}, options);
    if (!run) return;
    std::string text = lossy_utf8(run->stdout_text);
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (auto pid = parse_u32(trim(line))) kill_pid(*pid);
    }
}

/// Clears one lock file: its helper process, its callback port, then the file itself.
void clear_lock_file(const fs::path& lock) {
    std::optional<Json> value;
    try {
        value = read_json_file(lock);
    } catch (const std::bad_alloc&) {
        // The setup hook clears locks too, and there a failure that escapes ends the
        // program: a lock file too large for the memory left counts as one that cannot be
        // read.
    }
    if (value) {
        const TakeApartAtExit tree(*value);
        if (value->is_object()) {
            if (auto pid = non_negative_member(*value, "pid")) {
                kill_pid(static_cast<uint32_t>(*pid));
            }
            if (auto port = non_negative_member(*value, "port")) {
                if (auto low = static_cast<uint16_t>(*port); low != 0) stop_port_listeners(low);
            }
        }
    }
    append_log("INFO", "Removing stale mcp-remote OAuth lockfile " + path_text(lock));
    // unlink, not remove: a folder at that name is not ours to delete.
    ::unlink(lock.c_str());
}

/// True when the output shows that another run of the tool waits for the same sign-in.
bool is_pending_elsewhere(const ProcessOutput& output) {
    return contains(ascii_lower(lossy_utf8(output.stderr_text)), kPendingElsewherePhrase) ||
           contains(ascii_lower(lossy_utf8(output.stdout_text)), kPendingElsewherePhrase);
}

/// "6 minutes", "1 minute", "90 seconds": a time limit as the user reads it.
std::string limit_text(std::chrono::seconds limit) {
    const auto count = limit.count();
    if (count % 60 == 0) return fmt::format("{} minute{}", count / 60, count == 60 ? "" : "s");
    return fmt::format("{} second{}", count, count == 1 ? "" : "s");
}

/// The failure text of a sign-in that ended without tokens: the code, then the detail after
/// one space when there is one.
std::string failed_sign_in_text(std::string_view label, int code, std::string_view detail) {
    std::string text = fmt::format(
        "{} OAuth failed (exit {}). Complete sign-in in your browser and try again.", label, code);
    if (!detail.empty()) text += fmt::format(" {}", detail);
    return text;
}

/// The detail of a failed sign-in, from what the tool printed.
std::string failure_detail(const ProcessOutput& output) {
    std::string stderr_text = lossy_utf8(output.stderr_text);
    std::string stdout_text = lossy_utf8(output.stdout_text);
    if (is_pending_elsewhere(output)) return std::string(kPendingElsewhereDetail);
    if (is_port_in_use_error(stderr_text)) return std::string(kBackgroundNodeDetail);
    if (!trim(stderr_text).empty()) return std::string(trim(stderr_text));
    return std::string(trim(stdout_text));
}

}  // namespace

std::string endpoint_digest(std::string_view url) { return md5_hex(url); }

std::optional<fs::path> next_mcp_remote_dir(fs::directory_iterator& listing) {
    std::error_code error;
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
        if (error) return std::nullopt;
        const fs::path path = listing->path();
        const std::string name = path.filename().string();
        if (!is_valid_utf8(name) || !name.starts_with(kVersionPrefix)) continue;
        std::error_code type_error;
        if (!fs::is_directory(path, type_error)) continue;
        listing.increment(error);
        return path;
    }
    return std::nullopt;
}

std::vector<fs::path> list_mcp_remote_dirs(const fs::path& folder) {
    std::vector<fs::path> dirs;
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error) return dirs;
    while (auto dir = next_mcp_remote_dir(listing)) dirs.push_back(std::move(*dir));
    return dirs;
}

AuthStatus has_local_tokens(std::string_view url) {
    AuthStatus signed_out{
        false, fmt::format("Connect your account for {} to store OAuth tokens locally.", url)};
    auto folder = auth_folder();
    if (!folder) return signed_out;
    const std::string token_name = endpoint_digest(url) + "_tokens.json";
    for (const fs::path& dir : list_mcp_remote_dirs(*folder)) {
        auto value = read_json_file(dir / token_name);
        if (!value) continue;
        const TakeApartAtExit tree(*value);
        if (!value->is_object()) continue;
        auto token = value->find("access_token");
        if (token != value->end() && token->is_string() &&
            !token->get_ref<const std::string&>().empty()) {
            return {true, fmt::format("OAuth tokens found locally for {}.", url)};
        }
    }
    return signed_out;
}

Result<void> clear_oauth_session(std::string_view url) {
    auto home = home_dir();
    if (!home) return fail("Home directory unavailable.");
    fs::path folder = *home / ".mcp-auth";
    if (!path_exists(folder)) return {};
    const std::string prefix = endpoint_digest(url) + "_";
    for (const fs::path& dir : list_mcp_remote_dirs(folder)) {
        std::error_code error;
        fs::directory_iterator listing(dir, error);
        if (error) return fail(os_error_text(error.value()));
        for (; listing != fs::directory_iterator(); listing.increment(error)) {
            const fs::path path = listing->path();
            const std::string name = path.filename().string();
            if (!is_regular(path) || !is_valid_utf8(name) || !name.starts_with(prefix)) continue;
            if (::unlink(path.c_str()) != 0) return fail(os_error_text(errno));
        }
        if (error) return fail(os_error_text(error.value()));
    }
    append_log("INFO", fmt::format("Cleared OAuth session for {}", url));
    return {};
}

void cleanup_stale_oauth(std::string_view url) {
    auto folder = auth_folder();
    if (!folder) return;
    const std::string lock_name = endpoint_digest(url) + "_lock.json";
    for (const fs::path& dir : list_mcp_remote_dirs(*folder)) {
        fs::path lock = dir / lock_name;
        if (!path_exists(lock)) continue;
        clear_lock_file(lock);
    }
}

void kill_pid(uint32_t pid) {
    // Ids above the largest process id would reach kill(2) as negative numbers, which name
    // process groups or every process; no helper can have one.
    if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return;
    append_log("INFO", fmt::format("Stopping stale OAuth helper process PID {}", pid));
    ProcessOptions options;
    options.stdin_mode = Stdio::Inherit;
    options.stdout_mode = Stdio::Null;
    options.stderr_mode = Stdio::Null;
    [[maybe_unused]] auto ignored = run_process("kill", {"-9", std::to_string(pid)}, options);
}

bool is_port_in_use_error(std::string_view text) {
    std::string lower = ascii_lower(text);
    return contains(lower, "eaddrinuse") || contains(lower, "address already in use");
}

Result<std::string> connect_oauth_account(const AppHandle& app, std::string_view url,
                                          std::string_view label, std::chrono::seconds time_limit) {
    auto node = find_node(app);
    if (!node) return fail("Node.js runtime is not available. Run Install / repair first.");
    const fs::path& node_path = node->node;
    const fs::path& npx_path = node->npx_cli;
    cleanup_stale_oauth(url);
    append_log("INFO", fmt::format("Starting {} OAuth flow via mcp-remote-client using {} {}",
                                   label, path_text(node_path), path_text(npx_path)));
    const std::vector<std::string> args = {
        "-y", "-p", "mcp-remote@latest", "mcp-remote-client", std::string(url), "--auth-timeout",
        "300"};
    // Like every child it ends with the program; a sign-in cut short that way is logged.
    const ChildLife life{.time_limit = time_limit, .on_stopped = [owned = std::string(url)] {
                             append_log("INFO", "Stopped an unfinished sign-in for " + owned);
                         }};
    auto run = run_node_script(node_path, npx_path, args, std::nullopt, "npx", life);
    if (!run) return fail(run.error());
    // A sign-in waiting in another run of the tool is not ours to clean up or retry.
    if (!run->timed_out && !is_pending_elsewhere(*run) &&
        is_port_in_use_error(lossy_utf8(run->stderr_text))) {
        append_log("WARN",
                   fmt::format("{} OAuth hit a stale callback port; cleaning up and retrying once",
                               label));
        cleanup_stale_oauth(url);
        run = run_node_script(node_path, npx_path, args, std::nullopt, "npx", life);
        if (!run) return fail(run.error());
    }
    const ProcessOutput& output = *run;
    if (output.timed_out) {
        append_log("WARN",
                   fmt::format("{} OAuth did not finish within {}; stopped the sign-in client",
                               label, limit_text(time_limit)));
    }
    const std::string stdout_text = lossy_utf8(output.stdout_text);
    const std::string stderr_text = lossy_utf8(output.stderr_text);
    if (!trim(stdout_text).empty()) {
        append_log("INFO", fmt::format("{} OAuth stdout: {}", label, stdout_text));
    }
    if (!trim(stderr_text).empty()) {
        append_log("INFO", fmt::format("{} OAuth stderr: {}", label, stderr_text));
    }

    AuthStatus status = has_local_tokens(url);
    if (!status.connected && output.code == 0) {
        // The tool may write its token file a moment after it exits.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        status = has_local_tokens(url);
    }
    if (status.connected) return fmt::format("{} account connected.", label);
    if (output.timed_out) {
        return fail(failed_sign_in_text(
            label, -1,
            fmt::format("The sign-in did not finish within {}.", limit_text(time_limit))));
    }
    if (output.code == 0) {
        return fail("OAuth process completed but no local tokens were found. " + status.message);
    }
    return fail(failed_sign_in_text(label, output.code, failure_detail(output)));
}

}  // namespace tavrin
