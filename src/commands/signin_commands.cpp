/*
 * Two hosted services share one set of helpers, each parameterized by a `Service` value. Checking
 * and signing out run inline against the service's endpoint URL, read from the app's build
 * configuration. The browser sign-in moves the call into shared ownership, runs the service's
 * blocking function on a blocking thread, and answers when it finishes. Each public `_blocking`
 * function calls `sign_in` with its own constant.
 */
#include "commands/signin_commands.hpp"

#include <fmt/format.h>

#include <memory>

#include "commands/respond.hpp"
#include "lib/log.hpp"
#include "shell/runtime.hpp"
#include "signin/oauth.hpp"

namespace tavrin {

namespace {

/// One hosted endpoint as the commands name it.
struct Service {
    // A pointer to a member of `BuildConfig`, so the endpoint is read from the app's configuration
    // on each use rather than fixed here.
    std::string BuildConfig::*url;
    const char* label;
    const char* task_failure;
    Result<std::string> (*blocking)(AppHandlePtr app);
};

// `run_quorvel_oauth_blocking` itself calls `sign_in` with this constant, which reads its URL
// through `url`.
constexpr Service kQuorvel{&BuildConfig::quorvel_mcp_url, "Quorvel",
                           "Quorvel OAuth task failed: ", run_quorvel_oauth_blocking};
constexpr Service kNotion{&BuildConfig::notion_mcp_url, "Notion",
                          "Notion OAuth task failed: ", run_notion_oauth_blocking};

Result<std::string> sign_in(const AppHandlePtr& app, const Service& service) {
    return connect_oauth_account(*app, app->config().*service.url, service.label);
}

const std::string& endpoint(const Invoke& call, const Service& service) {
    return call.app()->config().*service.url;
}

void check(Invoke& call, const Service& service) {
    // Runs inline and has no failure path: the check's JSON form resolves the call directly.
    call.resolve(to_json_text(has_local_tokens(endpoint(call, service))));
}

void disconnect(Invoke& call, const Service& service) {
    respond_null(call, clear_oauth_session(endpoint(call, service)));
}

/// The task body: the sign-in runs on a blocking thread; the call is answered when it ends.
void run_sign_in(Invoke& call, const Service& service) {
    append_log("INFO", fmt::format("Starting {} OAuth flow", service.label));
    auto owned = std::make_shared<Invoke>(std::move(call));
    AppHandlePtr app = owned->app();
    // The function pointer and the prefix are copied out of `service`, so the closures hold values
    // and not a reference to it.
    auto blocking = service.blocking;
    std::string task_failure = service.task_failure;
    spawn_blocking_then(
        app, [app, blocking] { return blocking(app); },
        [owned, task_failure](auto finished) {
            if (!finished) {
                // The prefix marks a failure of the blocking task. A sign-in error arrives inside
                // `*finished`, and `respond_text` rejects with it unchanged.
                owned->reject(task_failure + finished.error());
                return;
            }
            respond_text(*owned, *finished);
        });
}

}  // namespace

// Both sign-ins take the same path through `sign_in` and differ only in their constant.
Result<std::string> run_notion_oauth_blocking(AppHandlePtr app) { return sign_in(app, kNotion); }
Result<std::string> run_quorvel_oauth_blocking(AppHandlePtr app) { return sign_in(app, kQuorvel); }

void cmd_check_quorvel_oauth(Invoke& call) { check(call, kQuorvel); }
void cmd_check_notion_oauth(Invoke& call) { check(call, kNotion); }
void cmd_disconnect_quorvel_oauth(Invoke& call) { disconnect(call, kQuorvel); }
void cmd_disconnect_notion_oauth(Invoke& call) { disconnect(call, kNotion); }
void cmd_run_quorvel_oauth(Invoke& call) { run_sign_in(call, kQuorvel); }
void cmd_run_notion_oauth(Invoke& call) { run_sign_in(call, kNotion); }

}  // namespace tavrin
