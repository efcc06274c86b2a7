#include "commands/signin_commands.hpp"

#include "commands/records.hpp"
#include "signin/oauth.hpp"

namespace tavrin {

namespace {

/// One hosted endpoint as the commands name it.
struct Service {
    std::string BuildConfig::*url;
    const char* label;
};

constexpr Service kQuorvel{&BuildConfig::quorvel_mcp_url, "Quorvel"};
constexpr Service kNotion{&BuildConfig::notion_mcp_url, "Notion"};

const std::string& endpoint(const Invoke& call, const Service& service) {
    return call.app()->config().*service.url;
}

void check(Invoke& call, const Service& service) {
    call.resolve(to_json_text(has_local_tokens(endpoint(call, service))));
}

void disconnect(Invoke& call, const Service& service) {
    respond_null(call, clear_oauth_session(endpoint(call, service)));
}

}  // namespace

void cmd_check_quorvel_oauth(Invoke& call) { check(call, kQuorvel); }
void cmd_check_notion_oauth(Invoke& call) { check(call, kNotion); }
void cmd_disconnect_quorvel_oauth(Invoke& call) { disconnect(call, kQuorvel); }
void cmd_disconnect_notion_oauth(Invoke& call) { disconnect(call, kNotion); }

}  // namespace tavrin
