// The compiled-in application context: identity, window, settings, icon and the access
// list that the capability of the window "main" resolves to.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "shell/app_context.hpp"
#include "shell/context_source.hpp"

namespace tavrin {
namespace {

// Each call builds a new context, so a test may change its copy freely; a failed build is reported
// together with its error text.
AppContext context() {
    auto built = build_app_context(AssetStore());
    EXPECT_TRUE(built) << built.error();
    return std::move(*built);
}

TEST(AppContext, IdentityWindowAndSettings) {
    AppContext c = context();
    EXPECT_EQ(c.product_name, "Quorvel Tavrin");
    // SemVer's fields run major, minor, patch, pre-release, build, as the parse test below
    // confirms.
    EXPECT_EQ(c.version, (SemVer{0, 1, 3, "", ""}));
    EXPECT_EQ(c.identifier, "ai.quorvelhq.tavrin");
    EXPECT_EQ(c.description, "Quorvel Tavrin \u2014 Claude Desktop MCP companion installer");
    EXPECT_EQ(c.authors, std::vector<std::string>{"Quorvel"});
    EXPECT_EQ(c.package.name, "Quorvel Tavrin");
    EXPECT_EQ(c.package.version.to_string(), "0.1.3");
    EXPECT_EQ(c.package.package_name, "quorvel-tavrin");

    ASSERT_EQ(c.windows.size(), 1u);
    const WindowConfig& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Quorvel Tavrin");
    EXPECT_EQ(w.width, 720);
    EXPECT_EQ(w.height, 660);
    EXPECT_EQ(w.min_width, 640);
    EXPECT_EQ(w.min_height, 520);
    // The optional maximum size and position fields are tested as booleans, so each must be unset.
    EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
    EXPECT_TRUE(w.center && w.create && w.resizable && w.maximizable && w.minimizable && w.closable &&
                w.decorations && w.visible && w.focus && w.focusable && w.shadow);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.always_on_bottom ||
                 w.visible_on_all_workspaces);

    EXPECT_EQ(c.build.frontend_dist, "../dist");
    EXPECT_EQ(c.build.dev_url.host, "localhost");
    EXPECT_EQ(c.build.dev_url.port, 1420);
    EXPECT_EQ(c.build.dev_url.origin(), "http://localhost:1420");
    EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                         "icons/128x128@2x.png", "icons/icon.icns",
                                                         "icons/icon.ico"}));
    // The shell plugin's settings consist only of "open": true, the value that the shell link test
    // in the access tests depends on.
    EXPECT_EQ(c.plugins, nlohmann::json::parse(R"({"shell":{"open":true}})"));
    EXPECT_FALSE(c.csp || c.dev_csp);
}

// A 32 by 32 RGBA icon takes 32*32*4 = 4096 bytes; pixel (x, y) begins at (y*32+x)*4, so pixel (1,
// 16) begins at byte 2052.
TEST(AppContext, DefaultWindowIconIsGreenSquareWithTransparentCorners) {
    const WindowIcon& icon = context().default_window_icon;
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    auto pixel = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
    // Both corners are fully transparent, while the edge pixel inside the square is opaque, with
    // each colour channel allowed to differ by up to 4.
    EXPECT_EQ(pixel(0, 0)[3], 0);
    EXPECT_EQ(pixel(31, 31)[3], 0);
    const uint8_t* edge = pixel(1, 16);  // inside the square, left of the letter
    EXPECT_EQ(edge[3], 255);
    EXPECT_NEAR(edge[0], 34, 4);
    EXPECT_NEAR(edge[1], 109, 4);
    EXPECT_NEAR(edge[2], 16, 4);
}

// The expected grant table is keyed by plugin name; every listed command must be granted, and
// nothing else may be.
TEST(AppContext, CapabilityResolvesToTheGrantedCommandsOnly) {
    const std::map<std::string, std::vector<std::string>> expected = {
        {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                 "supports_multiple_windows", "version", "shell_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                  "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                  "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                  "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory"}},
        {"resources", {"close"}},
        {"shell", {"open"}},
        {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                  "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                  "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                    "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                    "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                    "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                    "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
    };
    // Each entry is expanded to "plugin:<plugin>|<command>". Because these go into a set, the
    // count of 95 (8+4+5+22+2+8+1+1+12+4+28) also catches a name listed twice.
    std::set<std::string> names;
    for (const auto& [plugin, commands] : expected) {
        for (const auto& command : commands) names.insert("plugin:" + plugin + "|" + command);
    }
    ASSERT_EQ(names.size(), 95u);

    AppContext c = context();
    std::set<std::string> allowed;
    // Every granted command must carry exactly one grant: for local pages only, for the window
    // pattern "main" alone, with no webview patterns and no command scope.
    for (const auto& [command, grants] : c.access.allowed_commands) {
        allowed.insert(command);
        ASSERT_EQ(grants.size(), 1u) << command;
        const CommandGrant& grant = grants[0];
        EXPECT_TRUE(grant.local_origin) << command;
        ASSERT_EQ(grant.windows.size(), 1u) << command;
        EXPECT_EQ(grant.windows[0].text(), "main");
        EXPECT_TRUE(grant.webviews.empty());
        EXPECT_FALSE(grant.scope);
    }
    // Set equality fails on a missing command as well as on an extra one.
    EXPECT_EQ(allowed, names);
    EXPECT_TRUE(c.access.denied_commands.empty());
    EXPECT_TRUE(c.access.command_scopes.empty());

    // The opener scope is the only global scope; its allow list is what scope_allows_url is
    // checked against in the access tests.
    ASSERT_EQ(c.access.global_scopes.size(), 1u);
    const Scope& opener = c.access.global_scopes.at("opener");
    EXPECT_EQ(opener.allow, (std::vector<nlohmann::json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}},
                                                          {{"url", "http://*"}}, {{"url", "https://*"}}}));
    EXPECT_TRUE(opener.deny.empty());

    // Each manifest reports a group, and the set of groups must match this list exactly.
    std::set<std::string> groups;
    for (const auto& manifest : c.manifests) groups.insert(manifest.group);
    EXPECT_EQ(groups, (std::set<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                             "core:path", "core:resources", "core:tray", "core:webview",
                                             "core:window", "opener", "shell"}));
}

// Each case damages one field of the generated source through a captureless lambda, which converts
// to the plain function pointer; the build must then fail.
TEST(AppContext, MalformedParsedValuesStopTheBuild) {
    struct Case {
        const char* what;
        void (*spoil)(ContextSource&);
    };
    const Case cases[] = {
        {"version", [](ContextSource& s) { s.version = "0.1"; }},
        {"version with leading zero", [](ContextSource& s) { s.version = "0.01.3"; }},
        {"development address", [](ContextSource& s) { s.dev_url = "localhost:1420"; }},
        {"window pattern", [](ContextSource& s) { s.allowed_commands[0].windows = {"ma in"}; }},
    };
    // A fresh source is generated for each case, so only one field is damaged at a time.
    for (const Case& c : cases) {
        ContextSource source = generated_context_source();
        c.spoil(source);
        EXPECT_FALSE(build_app_context_from(source, AssetStore())) << c.what;
    }
}

TEST(AppContext, SemanticVersionsUrlsAndLabelPatterns) {
    // Text after '-' becomes the pre-release part and text after '+' becomes the build part;
    // to_string must reproduce the input exactly.
    auto version = SemVer::parse("1.20.3-rc.1+build.5");
    ASSERT_TRUE(version);
    EXPECT_EQ(*version, (SemVer{1, 20, 3, "rc.1", "build.5"}));
    EXPECT_EQ(version->to_string(), "1.20.3-rc.1+build.5");
    // The rejected forms are the wrong number of numeric parts, a non-numeric part, an empty
    // pre-release, a numeric pre-release with a leading zero ("01"), a leading zero in the major
    // number, and a leading minus sign.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "1.2.x", "1.2.3-", "1.2.3-01", "01.2.3", "-1.2.3"}) {
        EXPECT_FALSE(SemVer::parse(bad)) << bad;
    }

    // Everything after the host and port, including the query and the fragment, stays in path.
    auto url = Url::parse("https://example.test:8443/a?b#c");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->host, "example.test");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, "/a?b#c");
    // Parsing requires a scheme with "://", a non-empty host without spaces, and a port no greater
    // than 65535.
    for (const char* bad : {"", "localhost", "http://", "http://:80/", "http://h:99999/", "http://a b/"}) {
        EXPECT_FALSE(Url::parse(bad)) << bad;
    }

    struct Match {
        const char* pattern;
        const char* label;
        bool matches;
    };
    // Patterns match the whole label and are case-sensitive: '*' matches any run of characters and
    // '?' matches exactly one. So "ma?n" fails on "moan" at its second letter, and "m*n" fails on
    // "mains" because that label does not end in 'n'.
    for (const Match& m : {Match{"main", "main", true}, Match{"main", "main2", false}, Match{"main", "Main", false},
                           Match{"*", "anything", true}, Match{"ma?n", "moan", false}, Match{"ma?n", "maan", true},
                           Match{"m*n", "main", true}, Match{"m*n", "mains", false}}) {
        auto pattern = LabelPattern::parse(m.pattern);
        ASSERT_TRUE(pattern);
        EXPECT_EQ(pattern->matches(m.label), m.matches) << m.pattern << " / " << m.label;
    }
}

}  // namespace
}  // namespace tavrin
