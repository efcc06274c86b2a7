/*
 * Parses the compiled-in text constants into typed values and assembles the AppContext from them.
 * SemVer::parse and Url::parse check the version and the development address, LabelPattern::parse
 * checks each grant's window and webview pattern, and glob_match later matches those patterns
 * against labels. build_app_context_from copies the source fields, parses each checked value in
 * turn and returns the first failure's error text, so a caller gets a whole context or an error.
 * build_app_context feeds it the generated constants, and context_thread_main only forwards to
 * that.
 */
#include "shell/app_context.hpp"

#include <fmt/format.h>

#include <charconv>

#include "shell/context_source.hpp"

namespace tavrin {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Parses one numeric part of a version; `whole` is used only for the error text. "0" passes but
// "01" fails. from_chars refuses a sign, a trailing character or a value past uint64_t, so
// "1.2x.3" fails.
Result<uint64_t> parse_number(std::string_view part, std::string_view whole) {
    if (part.empty() || (part.size() > 1 && part[0] == '0')) {
        return fail(fmt::format("invalid semantic version \"{}\"", whole));
    }
    uint64_t value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size()) {
        return fail(fmt::format("invalid semantic version \"{}\"", whole));
    }
    return value;
}

// Dot-separated identifiers of a pre-release or build part.
bool valid_identifiers(std::string_view text, bool numeric_without_zero) {
    if (text.empty()) return false;
    size_t start = 0;
    // The loop runs while start is at most the size, so a trailing dot yields one more, empty
    // identifier and fails. For "rc." the dot is at 2, start becomes 3, and substr(3) is empty.
    while (start <= text.size()) {
        size_t dot = text.find('.', start);
        std::string_view id = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (id.empty()) return false;
        bool all_digits = true;
        for (char c : id) {
            if (!is_ident_char(c)) return false;
            all_digits = all_digits && is_digit(c);
        }
        // Only pre-release parts set numeric_without_zero, so "01" is refused there but accepted
        // in build metadata. "0a" passes in both because it is not all digits.
        if (numeric_without_zero && all_digits && id.size() > 1 && id[0] == '0') return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return true;
}

}  // namespace

// Strips the build part first, then the pre-release part, then requires exactly three numbers.
// Taking '+' first keeps a '-' inside the build out of the pre-release: "1.0.0-rc.1+b-2" gives
// build "b-2", then "1.0.0-rc.1" gives pre "rc.1". "1.0.0-" fails because the pre-release part is
// empty.
Result<SemVer> SemVer::parse(std::string_view text) {
    std::string_view rest = text;
    SemVer version;
    if (size_t plus = rest.find('+'); plus != rest.npos) {
        version.build = rest.substr(plus + 1);
        if (!valid_identifiers(version.build, false)) {
            return fail(fmt::format("invalid semantic version \"{}\"", text));
        }
        rest = rest.substr(0, plus);
    }
    if (size_t dash = rest.find('-'); dash != rest.npos) {
        version.pre = rest.substr(dash + 1);
        if (!valid_identifiers(version.pre, true)) {
            return fail(fmt::format("invalid semantic version \"{}\"", text));
        }
        rest = rest.substr(0, dash);
    }
    size_t first = rest.find('.');
    size_t second = first == rest.npos ? rest.npos : rest.find('.', first + 1);
    if (first == rest.npos || second == rest.npos || rest.find('.', second + 1) != rest.npos) {
        return fail(fmt::format("invalid semantic version \"{}\"", text));
    }
    auto major = parse_number(rest.substr(0, first), text);
    if (!major) return fail(major.error());
    auto minor = parse_number(rest.substr(first + 1, second - first - 1), text);
    if (!minor) return fail(minor.error());
    auto patch = parse_number(rest.substr(second + 1), text);
    if (!patch) return fail(patch.error());
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

// Parse refuses empty pre-release and build parts, so a parsed version prints back with the same
// separators it was read with.
std::string SemVer::to_string() const {
    std::string text = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre.empty()) text += "-" + pre;
    if (!build.empty()) text += "+" + build;
    return text;
}

Result<Url> Url::parse(std::string_view text) {
    auto invalid = [&] { return fail(fmt::format("invalid URL \"{}\"", text)); };
    size_t colon = text.find("://");
    if (colon == text.npos || colon == 0) return invalid();
    Url url;
    url.text = std::string(text);
    url.scheme = std::string(text.substr(0, colon));
    for (char c : url.scheme) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '+' ||
                  c == '-' || c == '.';
        if (!ok) return invalid();
    }
    std::string_view rest = text.substr(colon + 3);
    size_t path_start = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, path_start);
    if (authority.find('@') != authority.npos) return invalid();
    std::string_view host = authority;
    if (size_t port_colon = authority.rfind(':'); port_colon != authority.npos) {
        host = authority.substr(0, port_colon);
        std::string_view port = authority.substr(port_colon + 1);
        unsigned value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // An empty port ("host:"), a non-digit, digits that overflow unsigned or a value above
        // 65535 all fail.
        if (port.empty() || error != std::errc() || end != port.data() + port.size() || value > 65535) {
            return invalid();
        }
        url.port = static_cast<uint16_t>(value);
    }
    if (host.empty()) return invalid();
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' ||
                  c == '.' || c == '[' || c == ']' || c == ':';
        if (!ok) return invalid();
    }
    url.host = std::string(host);
    url.path = path_start == rest.npos ? "/" : std::string(rest.substr(path_start));
    return url;
}

std::string Url::origin() const {
    return port ? fmt::format("{}://{}:{}", scheme, host, *port) : fmt::format("{}://{}", scheme, host);
}

// The pattern is only checked for allowed characters and stored as written. matches() later runs
// glob_match with '?' as a wildcard.
Result<LabelPattern> LabelPattern::parse(std::string_view pattern) {
    if (pattern.empty()) return fail("invalid window pattern: empty");
    for (char c : pattern) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' ||
                  c == '/' || c == ':' || c == '_' || c == '*' || c == '?';
        if (!ok) return fail(fmt::format("invalid window pattern \"{}\"", pattern));
    }
    LabelPattern parsed;
    parsed.pattern_ = std::string(pattern);
    return parsed;
}

// On a mismatch after a '*', the star's run grows by one character and the rest of the pattern is
// retried. For "a*c" on "abbc": 'a' matches, '*' records mark 1, 'c' fails on 'b' twice so mark
// moves to 2 and then 3, then 'c' matches and the pattern is used up.
bool glob_match(std::string_view pattern, std::string_view text, bool question_mark_wildcard) {
    // Iterative match with one backtrack point, the last '*'.
    size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
    while (ti < text.size()) {
        // '?' is a wildcard only when asked for; otherwise it must equal a literal '?'.
        bool one = pi < pattern.size() && pattern[pi] != '*' &&
                   (pattern[pi] == text[ti] || (question_mark_wildcard && pattern[pi] == '?'));
        if (one) {
            ++pi;
            ++ti;
        } else if (pi < pattern.size() && pattern[pi] == '*') {
            star = pi++;
            mark = ti;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < pattern.size() && pattern[pi] == '*') ++pi;
    // Trailing stars match an empty rest, so "ab*" matches "ab". Anything else left in the pattern
    // means no match.
    return pi == pattern.size();
}

bool LabelPattern::matches(std::string_view label) const { return glob_match(pattern_, label, true); }

namespace {

// Each source yields one grant carrying its local_origin and parsed patterns, and its scope stays
// empty. The first malformed window or webview pattern fails the whole source.
Result<std::vector<CommandGrant>> grants_of(const GrantSource& source) {
    CommandGrant grant;
    grant.local_origin = source.local_origin;
    for (std::string_view window : source.windows) {
        auto pattern = LabelPattern::parse(window);
        if (!pattern) return fail(pattern.error());
        grant.windows.push_back(std::move(*pattern));
    }
    for (std::string_view webview : source.webviews) {
        auto pattern = LabelPattern::parse(webview);
        if (!pattern) return fail(pattern.error());
        grant.webviews.push_back(std::move(*pattern));
    }
    return std::vector<CommandGrant>{std::move(grant)};
}

Result<void> add_grants(std::map<std::string, std::vector<CommandGrant>, std::less<>>& into,
                        const std::vector<GrantSource>& sources) {
    for (const GrantSource& source : sources) {
        auto grants = grants_of(source);
        if (!grants) return fail(grants.error());
        // operator[] creates a command's list the first time it appears, so several sources naming
        // the same command add their grants to one list in source order.
        auto& list = into[std::string(source.command)];
        for (auto& grant : *grants) list.push_back(std::move(grant));
    }
    return {};
}

}  // namespace

// Values are parsed in order: version, development URL, allowed grants, then denied grants. The
// first failure returns its error and drops the partly built context.
Result<AppContext> build_app_context_from(const ContextSource& source, AssetStore assets) {
    AppContext context;
    context.product_name = std::string(source.product_name);
    auto version = SemVer::parse(source.version);
    if (!version) return fail(version.error());
    context.version = *version;
    context.identifier = std::string(source.identifier);
    context.description = std::string(source.description);
    for (std::string_view author : source.authors) context.authors.emplace_back(author);
    context.windows = source.windows;

    context.build.frontend_dist = std::string(source.frontend_dist);
    auto dev_url = Url::parse(source.dev_url);
    if (!dev_url) return fail(dev_url.error());
    context.build.dev_url = std::move(*dev_url);
    for (std::string_view icon : source.bundle_icons) context.bundle_icons.emplace_back(icon);

    // nlohmann::json::parse throws on malformed text rather than failing through Result, and so do
    // the scope parses below.
    context.plugins = nlohmann::json::parse(source.plugins_json);
    if (source.csp) context.csp = std::string(*source.csp);
    if (source.dev_csp) context.dev_csp = std::string(*source.dev_csp);

    // Built after the identity fields so that it copies their parsed values, including the SemVer
    // rather than the source text.
    context.package = PackageInfo{context.product_name, context.version, context.authors,
                                  context.description, std::string(source.package_name)};
    // Only the span is copied, not the bytes, so the icon views the source's pixel data.
    context.default_window_icon = WindowIcon{source.icon_rgba, source.icon_width, source.icon_height};
    context.assets = assets;
    for (const ManifestSource& manifest : source.manifests) {
        context.manifests.push_back({std::string(manifest.group), std::string(manifest.json)});
    }

    if (auto added = add_grants(context.access.allowed_commands, source.allowed_commands); !added) {
        return fail(added.error());
    }
    if (auto added = add_grants(context.access.denied_commands, source.denied_commands); !added) {
        return fail(added.error());
    }
    for (const ScopeSource& scope : source.global_scopes) {
        auto json = nlohmann::json::parse(scope.json);
        Scope parsed;
        // A missing "allow" or "deny" key reads as an empty list. A second scope for the same
        // plugin replaces the first.
        for (const auto& value : json.value("allow", nlohmann::json::array())) parsed.allow.push_back(value);
        for (const auto& value : json.value("deny", nlohmann::json::array())) parsed.deny.push_back(value);
        context.access.global_scopes[std::string(scope.plugin)] = std::move(parsed);
    }
    return context;
}

Result<AppContext> build_app_context(AssetStore assets) {
    return build_app_context_from(generated_context_source(), assets);
}

Result<AppContext> context_thread_main(AssetStore assets) { return build_app_context(assets); }

}  // namespace tavrin
