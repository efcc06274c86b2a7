#pragma once
// The latest release of the outside Foundry MCP project and downloads into memory. Every
// request carries the user agent "Quorvel-Tavrin/0.1" and builds its own client.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.hpp"
#include "support/http.hpp"
#include "support/result.hpp"

namespace tavrin {

inline constexpr const char* kReleaseUserAgent = "Quorvel-Tavrin/0.1";

/// One file of a release.
struct GitHubAsset {
    std::string name;
    std::string browser_download_url;
    /// The published digest ("sha256:" and hex), when the release record gives one.
    std::optional<std::string> digest;
};

/// The part of the latest-release reply that the program reads.
struct GitHubRelease {
    std::string tag_name;
    std::vector<GitHubAsset> assets;
};

/// Reads a release record: `tag_name` and `assets` required, each asset's `name` and
/// `browser_download_url` required, other keys ignored; a repeated or missing field or a
/// wrong type fails with the reader's message.
Result<GitHubRelease> parse_github_release(std::string_view body);
/// The tag without its leading "v" characters ("v1.4.0" and "vv1.4.0" give "1.4.0").
std::string release_version(std::string_view tag);
/// The tag's version as `release_version` gives it, or "Invalid Foundry release tag: {tag}"
/// when the tag holds a control character (C0, DEL or C1) or bytes that are not UTF-8, which
/// could forge or break a log line.
Result<std::string> printable_release_version(std::string_view tag);
/// `printable_release_version` for a version that becomes part of a path or an address: it
/// also refuses '/', '\\', '?' and '#', which could move a folder or change the address.
Result<std::string> checked_release_version(std::string_view tag);
/// The REST interface's latest-release address of the project.
std::string latest_release_url(const BuildConfig& config);
/// The tagged source archive's address for a release tag.
std::string source_archive_url(const BuildConfig& config, std::string_view tag);

/// Looks the latest release up. A reply that is not a release record, whatever its
/// status, or whose body is not complete in time, fails with "Failed to parse Foundry
/// release metadata: error decoding response body"; a body that breaks off gives that
/// prefix with the client's text. Tests pass shorter time windows.
Result<GitHubRelease> fetch_latest_release(const AppHandle& app, const HttpTimeouts& timeouts = {});
/// The whole body of `url`; a final status outside 200 to 299 fails with
/// "Failed to download Foundry asset from {url} (HTTP {status})."
Result<std::string> download_bytes(const std::string& url);
/// Checks downloaded bytes against the asset's published SHA-256 digest; an asset without
/// one (or with a digest of another kind) passes.
Result<void> verify_asset_digest(const GitHubAsset& asset, std::string_view bytes);

}  // namespace tavrin
