// Access rules for the shell's own commands and the checks of the two link-opening commands.
#include <gtest/gtest.h>

#include "shell/access.hpp"

namespace tavrin {
namespace {

// Builds the context once, on the first call, from a default-constructed AssetStore, and every
// test in this file reads that one shared instance.
const AppContext& context() {
    static const AppContext built = *build_app_context(AssetStore());
    return built;
}

// Grants are matched on the exact command string and on both window label and local origin, so a
// trailing space, a capitalised plugin name, a different label or a non-local page is each
// refused.
TEST(Access, GrantsCoverExactCommandWindowAndLocalPage) {
    const CallOrigin main_page{"main", "main", true};
    struct Case {
        const char* command;
        CallOrigin origin;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:window|inner_size", main_page, true},
        {"plugin:event|listen", main_page, true},
        {"plugin:opener|open_url", main_page, true},
        {"plugin:shell|open", main_page, true},
        {"plugin:window|set_size", main_page, false},
        {"plugin:window|inner_size ", main_page, false},
        {"plugin:Window|inner_size", main_page, false},
        {"plugin:opener|open_path", main_page, false},
        {"plugin:shell|execute", main_page, false},
        {"plugin:app|default_window_icon", main_page, false},
        {"plugin:unknown|thing", main_page, false},
        {"plugin:window|inner_size", CallOrigin{"other", "other", true}, false},
        {"plugin:window|inner_size", CallOrigin{"main", "main", false}, false},
    };
    // The command name is streamed into each failure message, so a failing row names the case that
    // broke.
    for (const Case& c : cases) {
        EXPECT_EQ(check_plugin_access(context(), c.command, c.origin).has_value(), c.allowed) << c.command;
    }
    // The refusal text names the command and the permission identifier that would have granted it.
    auto refused = check_plugin_access(context(), "plugin:window|set_size", main_page);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "plugin:window|set_size not allowed. Permissions associated with this command: "
              "core:window:allow-set-size");
}

// A mutable copy is used here so the shared context stays untouched; the same grant is placed
// under denied_commands, and the denial must win over the allow entry.
TEST(Access, DeniedCommandIsRefusedDespiteAGrant) {
    AppContext c = *build_app_context(AssetStore());
    c.access.denied_commands["plugin:window|title"] = c.access.allowed_commands.at("plugin:window|title");
    EXPECT_FALSE(check_plugin_access(c, "plugin:window|title", {"main", "main", true}));
}

// A name without the "plugin:" prefix, or one without the "|" separator, yields no parsed value.
TEST(Access, ParsesPluginCommandNames) {
    auto parsed = parse_plugin_command("plugin:window|inner_size");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->plugin, "window");
    EXPECT_EQ(parsed->name, "inner_size");
    EXPECT_FALSE(parse_plugin_command("verify_setup"));
    EXPECT_FALSE(parse_plugin_command("plugin:window"));
}

TEST(Access, OpenerUrlScope) {
    const Scope& scope = context().access.global_scopes.at("opener");
    struct Case {
        const char* url;
        bool allowed;
    };
    for (const Case& c : {Case{"https://example.test/a?b", true}, Case{"http://x", true},
                          Case{"mailto:someone@example.test", true}, Case{"tel:+15550100", true},
                          Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false},
                          Case{"ftp://example.test", false}, Case{"https:/x", false}, Case{"", false}}) {
        EXPECT_EQ(scope_allows_url(scope, c.url), c.allowed) << c.url;
    }
    // A deny entry added to a copy refuses a URL that an allow pattern also matches, while other
    // https URLs still pass.
    Scope with_deny = scope;
    with_deny.deny.push_back({{"url", "https://blocked.test/*"}});
    EXPECT_FALSE(scope_allows_url(with_deny, "https://blocked.test/page"));
    EXPECT_TRUE(scope_allows_url(with_deny, "https://fine.test/page"));
}

// With "open" set to true, these cases expect lower-case http or https followed by "://" and at
// least two characters, the first of which is not a hyphen, or mailto: and tel: with at least two
// characters, anchored at the start of the string.
TEST(Access, ShellOpenLinkPattern) {
    const nlohmann::json settings = context().plugins.at("shell");
    struct Case {
        const char* path;
        bool allowed;
    };
    for (const Case& c : {Case{"https://a", false}, Case{"https://ab", true}, Case{"http://x/", true},
                          Case{"https://_x", true}, Case{"https://-x", false}, Case{"mailto:a", false},
                          Case{"mailto:ab", true}, Case{"tel:12", true}, Case{"ftp://ab", false},
                          Case{"file:///etc/passwd", false}, Case{"HTTPS://ab", false}, Case{"xhttps://ab", false}}) {
        EXPECT_EQ(check_shell_open(settings, c.path).has_value(), c.allowed) << c.path;
    }
    // "open" set to false, or missing, refuses every link; a string value is used as the pattern
    // instead, and an invalid pattern such as "(" refuses rather than allows.
    EXPECT_FALSE(check_shell_open(nlohmann::json{{"open", false}}, "https://ab"));
    EXPECT_FALSE(check_shell_open(nlohmann::json::object(), "https://ab"));
    EXPECT_TRUE(check_shell_open(nlohmann::json{{"open", "^zoom://.+"}}, "zoom://x"));
    EXPECT_FALSE(check_shell_open(nlohmann::json{{"open", "^zoom://.+"}}, "https://ab"));
    EXPECT_FALSE(check_shell_open(nlohmann::json{{"open", "("}}, "https://ab"));
}

}  // namespace
}  // namespace tavrin
