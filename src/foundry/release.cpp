/*
 * Reads the latest-release record of the server project from the GitHub REST interface, turns
 * release tags into version strings, and downloads and checks release files. fetch_latest_release
 * requests the address from latest_release_url with the shared user-agent header and hands the
 * body to parse_github_release, which walks a parsed JSON tree and fills a GitHubRelease through
 * read_asset and read_string_fields. Tags reach log lines, paths and addresses through
 * release_version_checked, which refuses control characters and, for paths and addresses, also
 * separator and query characters before leading "v"s are stripped. Callers use download_bytes and
 * then verify_asset_digest on an asset's address and bytes.
 */
#include "foundry/release.hpp"

#include <fmt/format.h>

#include <array>

#include "lib/log.hpp"
#include "support/digest.hpp"
#include "support/http.hpp"
#include "support/json_tree.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace {

// The header set is built once, on the first call, and every request in this file shares it; a
// function-local static is initialised once even when several threads call this.
const HttpHeaders& release_headers() {
    static const HttpHeaders headers = {{"user-agent", kReleaseUserAgent}};
    return headers;
}

// Reads the string fields of one record; `fields` and `out` correspond.
template <size_t N>
Result<void> read_string_fields(const JsonNode& node, std::string_view record,
                                const std::array<std::string_view, N>& fields,
                                const std::array<std::string*, N>& out) {
    // A node that is not an object fails before any field is read, and the message names `record`
    // as what was expected.
    if (node.kind != JsonNode::Kind::Object) {
        return fail(fmt::format("invalid type: {}, expected {}", node.unexpected(), record));
    }
    // `seen` is indexed like `fields` and starts all false. A second occurrence of a field fails
    // as a duplicate, and an index still false after the loop fails as missing.
    std::array<bool, N> seen{};
    for (const JsonMember& member : node.members) {
        for (size_t i = 0; i < N; ++i) {
            if (member.key != fields[i]) continue;
            if (seen[i]) return fail(fmt::format("duplicate field `{}`", fields[i]));
            seen[i] = true;
            // The type is checked after the duplicate test, so a repeated field of the wrong type
            // is reported as a duplicate.
            if (member.value.kind != JsonNode::Kind::String) {
                return fail(fmt::format("invalid type: {}, expected a string", member.value.unexpected()));
            }
            *out[i] = member.value.text;
        }
    }
    // Missing fields are reported in the order of `fields`, so an asset lacking both fields names
    // `name`.
    for (size_t i = 0; i < N; ++i) {
        if (!seen[i]) return fail(fmt::format("missing field `{}`", fields[i]));
    }
    return {};
}

// The required fields are read first. `digest` is optional and is read in a second pass: a digest
// that is not a string is ignored, and when it is repeated the last string value is kept.
Result<GitHubAsset> read_asset(const JsonNode& node) {
    GitHubAsset asset;
    auto read = read_string_fields<2>(node, "struct GitHubAsset", {"name", "browser_download_url"},
                                      {&asset.name, &asset.browser_download_url});
    if (!read) return fail(read.error());
    for (const JsonMember& member : node.members) {
        if (member.key == "digest" && member.value.kind == JsonNode::Kind::String) {
            asset.digest = member.value.text;
        }
    }
    return asset;
}

}  // namespace

// UTF-8 is checked before parsing, so invalid bytes fail with require_utf8's message rather than
// the parser's.
Result<GitHubRelease> parse_github_release(std::string_view body) {
    if (auto text = require_utf8(body); !text) return fail(text.error());
    auto tree = parse_json_tree(body);
    if (!tree) return fail(tree.error());
    if (tree->kind != JsonNode::Kind::Object) {
        return fail(fmt::format("invalid type: {}, expected struct GitHubRelease", tree->unexpected()));
    }
    GitHubRelease release;
    bool seen_tag = false;
    bool seen_assets = false;
    // Keys other than the two it looks for fall through both branches and are ignored.
    for (const JsonMember& member : tree->members) {
        if (member.key == "tag_name") {
            if (seen_tag) return fail("duplicate field `tag_name`");
            seen_tag = true;
            if (member.value.kind != JsonNode::Kind::String) {
                return fail(fmt::format("invalid type: {}, expected a string", member.value.unexpected()));
            }
            release.tag_name = member.value.text;
        } else if (member.key == "assets") {
            if (seen_assets) return fail("duplicate field `assets`");
            seen_assets = true;
            if (member.value.kind != JsonNode::Kind::Array) {
                return fail(fmt::format("invalid type: {}, expected a sequence", member.value.unexpected()));
            }
            // The first asset that fails to read stops the whole parse. Assets are kept in array
            // order, and choose_server_asset's fallback depends on that order.
            for (const JsonNode& item : member.value.items) {
                auto asset = read_asset(item);
                if (!asset) return fail(asset.error());
                release.assets.push_back(std::move(*asset));
            }
        }
    }
    // `tag_name` is checked before `assets`, so a record lacking both reports `tag_name`.
    if (!seen_tag) return fail("missing field `tag_name`");
    if (!seen_assets) return fail("missing field `assets`");
    return release;
}

std::string release_version(std::string_view tag) {
    // A tag that is empty or made only of 'v's has no other character, so npos is returned and the
    // result is the empty string.
    size_t start = tag.find_first_not_of('v');
    return start == std::string_view::npos ? std::string() : std::string(tag.substr(start));
}

namespace {

// The tag's version, or the refusal when the tag is not UTF-8, holds a control character
// (C0, DEL or C1) or, when `path_safe`, a character that could move a folder or change an
// address.
Result<std::string> release_version_checked(std::string_view tag, bool path_safe) {
    // The refusal quotes the raw tag, leading 'v's included.
    auto refused = [&] { return fail(fmt::format("Invalid Foundry release tag: {}", tag)); };
    // Validity is checked first, so in the loop a 0xC2 byte is always a lead byte followed by a
    // continuation byte of at least 0x80.
    if (!is_valid_utf8(tag)) return refused();
    for (size_t i = 0; i < tag.size(); ++i) {
        auto c = static_cast<unsigned char>(tag[i]);
        bool c0_or_del = c < 0x20 || c == 0x7F;
        // U+0080 to U+009F are "\xC2\x80" to "\xC2\x9F" in valid UTF-8.
        bool c1 = c == 0xC2 && i + 1 < tag.size() && static_cast<unsigned char>(tag[i + 1]) <= 0x9F;
        if (c0_or_del || c1) return refused();
        // These checks run on the tag before stripping, and only the ASCII characters listed are
        // refused.
        if (path_safe && (c == '/' || c == '\\' || c == '?' || c == '#')) return refused();
    }
    return release_version(tag);
}

}  // namespace

Result<std::string> printable_release_version(std::string_view tag) {
    return release_version_checked(tag, false);
}

Result<std::string> checked_release_version(std::string_view tag) {
    return release_version_checked(tag, true);
}

std::string latest_release_url(const BuildConfig& config) {
    // Only the API base and the owner come from the configuration; the repository name is fixed.
    return fmt::format("{}/repos/{}/foundry-vtt-mcp/releases/latest", config.github_api_base,
                       config.foundry_mcp_owner);
}

std::string source_archive_url(const BuildConfig& config, std::string_view tag) {
    // One "v" is added back to the stripped version, so the tags "v1.4.0" and "vv1.4.0" both
    // address the archive of tag "v1.4.0".
    return fmt::format("{}/{}/foundry-vtt-mcp/archive/refs/tags/v{}.tar.gz", config.github_base,
                       config.foundry_mcp_owner, release_version(tag));
}

Result<GitHubRelease> fetch_latest_release(const AppHandle& app, const HttpTimeouts& timeouts) {
    constexpr std::string_view undecodable =
        "Failed to parse Foundry release metadata: error decoding response body";
    append_log("INFO", "Fetching latest Foundry MCP server release from GitHub");
    auto reply = http_fetch(latest_release_url(app.config()), release_headers(), timeouts);
    if (!reply) {
        // A reply whose head arrived is a failed decoding: a body that ran out of time
        // could not be decoded, one that broke off keeps the client's text.
        switch (reply.error().kind) {
            case HttpErrorKind::BodyTimeout: return fail(std::string(undecodable));
            case HttpErrorKind::Body:
                return fail(
                    fmt::format("Failed to parse Foundry release metadata: {}", reply.error().text));
            // Any other kind of error passes the client's own text through unchanged.
            default: return fail(std::move(reply.error().text));
        }
    }
    // The status is not checked here. A non-2xx reply reaches the parser and fails like any other
    // body that is not a release record.
    auto release = parse_github_release(reply->body);
    // The parser's own message is dropped, so every parse failure gives the same text.
    if (!release) return fail(std::string(undecodable));
    return release;
}

Result<std::string> download_bytes(const std::string& url) {
    // Unlike fetch_latest_release, this call passes no timeouts argument.
    auto reply = http_get(url, release_headers());
    if (!reply) return fail(reply.error());
    // Transport errors are handled first; this branch covers a reply that arrived with a status
    // outside the success range.
    if (!reply->success()) {
        return fail(fmt::format("Failed to download Foundry asset from {} (HTTP {}).", url,
                                reply->status_line()));
    }
    return std::move(reply->body);
}

Result<void> verify_asset_digest(const GitHubAsset& asset, std::string_view bytes) {
    constexpr std::string_view prefix = "sha256:";
    // The prefix is compared case-insensitively, so "SHA256:" also counts. A missing digest, or a
    // digest of another algorithm, returns success without hashing.
    if (!asset.digest || !ascii_lower(*asset.digest).starts_with(prefix)) return {};
    // The expected hex is lowercased before it is compared with sha256_hex's output; a digest
    // written "sha256:ABCD…" expects "abcd…".
    std::string expected = ascii_lower(std::string_view(*asset.digest).substr(prefix.size()));
    if (sha256_hex(bytes) == expected) return {};
    return fail(fmt::format("Downloaded Foundry asset {} does not match its published SHA-256 digest.",
                            asset.name));
}

}  // namespace tavrin
