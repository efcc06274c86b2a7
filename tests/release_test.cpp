/*
 * Tests the Foundry release lookup and the asset download against a local FixtureServer. app_for
 * points a HeadlessApp's configuration at that server, so fetch_latest_release asks for
 * kLatestPath. The lookup decodes the body whatever the HTTP status. Any body that is not a
 * release record fails with one fixed text, and a broken transfer or a failed connection gives its
 * own text. Downloads follow redirects and reject error statuses. The pure helpers strip the tag
 * into a version and check it for use in paths. They also build the lookup and source-archive
 * addresses and match an asset's published digest.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "foundry/release.hpp"
#include "shell/headless/headless_app.hpp"
#include "support/digest.hpp"
#include "support/http_server.hpp"
#include "support/test_env.hpp"

namespace tavrin::testing {
namespace {

using namespace std::chrono_literals;

// The address latest_release_url builds for owner "owner": the API base, then
// repos/<owner>/foundry-vtt-mcp/releases/latest.
constexpr const char* kLatestPath = "/repos/owner/foundry-vtt-mcp/releases/latest";

// The lookup uses github_api_base and the owner; github_base, under /code, is where source
// archives are fetched from.
std::shared_ptr<HeadlessApp> app_for(const FixtureServer& server) {
    auto app = std::make_shared<HeadlessApp>();
    app->mutable_config().github_api_base = server.url();
    app->mutable_config().github_base = server.url("/code");
    app->mutable_config().foundry_mcp_owner = "owner";
    return app;
}

TEST(Release, LooksUpTheLatestReleaseWithTheUserAgentWhateverTheStatus) {
    TempHome home;
    FixtureServer server;
    // A valid record served with status 500 still succeeds, because the status is not checked.
    // Unknown fields are ignored, and a repeated key that is never read is accepted.
    server.serve(kLatestPath, R"({"url":"x","tag_name":"v1.4.0","draft":false,"assets":[
        {"name":"foundry-vtt-mcp.zip","browser_download_url":"https://h/a.zip","size":12,
         "digest":"sha256:ab12","uploader":{"login":"o"}},
        {"name":"b.zip","browser_download_url":"https://h/b.zip","digest":null,"name_extra":1}],
        "body":"notes","body":"repeated keys that are not read are fine"})",
                 500, "application/json");
    auto app = app_for(server);
    auto release = fetch_latest_release(*app);
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->tag_name, "v1.4.0");
    ASSERT_EQ(release->assets.size(), 2u);
    EXPECT_EQ(release->assets[0].name, "foundry-vtt-mcp.zip");
    EXPECT_EQ(release->assets[0].browser_download_url, "https://h/a.zip");
    EXPECT_EQ(release->assets[0].digest, "sha256:ab12");
    // A null digest is read as no digest.
    EXPECT_EQ(release->assets[1].digest, std::nullopt);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, kLatestPath);
    // The lookup makes exactly one request and sends this user agent.
    EXPECT_EQ(requests[0].header("user-agent"), "Quorvel-Tavrin/0.1");
}

TEST(Release, BodiesThatAreNoReleaseRecordFailTheLookup) {
    // Each body fails a different way, and all give the same text. The cases are error objects, an
    // asset without browser_download_url, a repeated key that is read, a wrong type, assets as an
    // object, trailing text, a name that is not UTF-8, and an empty body.
    const std::pair<const char*, int> bodies[] = {
        {R"({"message":"Not Found","documentation_url":"https://docs"})", 404},
        {R"({"message":"API rate limit exceeded"})", 403},
        {R"({"tag_name":"v1","assets":[{"name":"a.zip"}]})", 200},
        {R"({"tag_name":"v1","tag_name":"v2","assets":[]})", 200},
        {R"({"tag_name":"v1","assets":[{"name":"a","name":"b","browser_download_url":"u"}]})", 200},
        {R"({"tag_name":1,"assets":[]})", 200},
        {R"({"tag_name":"v1","assets":{}})", 200},
        {R"({"tag_name":"v1","assets":[]} trailing)", 200},
        {"{\"tag_name\":\"v1\",\"assets\":[{\"browser_download_url\":\"u\",\"name\":\"\xFF\"}]}", 200},
        {"", 200},
    };
    TempHome home;
    FixtureServer server;
    auto app = app_for(server);
    for (const auto& [body, status] : bodies) {
        server.serve(kLatestPath, body, status, "application/json");
        auto release = fetch_latest_release(*app);
        ASSERT_FALSE(release) << body;
        EXPECT_EQ(release.error(), "Failed to parse Foundry release metadata: error decoding response body")
            << body;
    }
    server.handle(kLatestPath, [](const httplib::Request&, httplib::Response& response) {
        // The response promises 1000 bytes but sends 12 and then stops, so the transfer ends
        // short. That reading failure names the address, unlike the decoding failure.
        response.set_content_provider(1000, "application/json",
                                      [](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset > 0) return false;  // breaks off
                                          sink.write(R"({"tag_name":)", 12);
                                          return true;
                                      });
    });
    auto broken = fetch_latest_release(*app);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "Failed to parse Foundry release metadata: error reading response body for url (" +
                                  server.url(kLatestPath) + ")");

    // A body that is not complete in time could not be decoded.
    server.stall_body(kLatestPath);
    // With the body stalled past the 300 ms body limit, the timeout is reported as a decoding
    // failure rather than a reading one.
    auto late = fetch_latest_release(*app, {.head = 300ms, .body = 300ms});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "Failed to parse Foundry release metadata: error decoding response body");

    // A minimal record with an empty asset list is valid.
    server.serve(kLatestPath, R"({"tag_name":"v1","assets":[]})");
    auto empty = fetch_latest_release(*app);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->assets.empty());
}

TEST(Release, UnreachableServiceGivesTheClientsText) {
    TempHome home;
    std::string base;
    {
        // The server shuts down when this scope ends, so base names a port where nothing listens
        // and the request itself fails.
        FixtureServer closed;
        base = closed.url();
    }
    auto app = std::make_shared<HeadlessApp>();
    app->mutable_config().github_api_base = base;
    app->mutable_config().foundry_mcp_owner = "owner";
    auto release = fetch_latest_release(*app);
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error(), "error sending request for url (" + base + kLatestPath + ")");
}

TEST(Release, DownloadsFollowRedirectsAndRejectErrorStatuses) {
    TempHome home;
    FixtureServer server;
    server.serve("/asset.zip", "zip bytes");
    server.redirect("/moved.zip", "/asset.zip");
    server.serve("/forbidden.zip", "no", 403);
    server.serve("/odd.zip", "no", 599);

    // The redirect is followed, and every request, including the redirect hop, carries the user
    // agent.
    auto moved = download_bytes(server.url("/moved.zip"));
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, "zip bytes");
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.header("user-agent"), "Quorvel-Tavrin/0.1") << request.path;
    }
    auto forbidden = download_bytes(server.url("/forbidden.zip"));
    ASSERT_FALSE(forbidden);
    EXPECT_EQ(forbidden.error(), "Failed to download Foundry asset from " + server.url("/forbidden.zip") +
                                     " (HTTP 403 Forbidden).");
    auto odd = download_bytes(server.url("/odd.zip"));
    ASSERT_FALSE(odd);
    // 599 has no standard reason phrase, so the text shows "<unknown status code>" where 403 shows
    // "Forbidden".
    EXPECT_EQ(odd.error(), "Failed to download Foundry asset from " + server.url("/odd.zip") +
                               " (HTTP 599 <unknown status code>).");
}

TEST(Release, VersionsAddressesAndDigests) {
    // Every leading lowercase "v" is stripped, so "vv2" gives "2" and "v" gives "", while "V1" is
    // kept as it is.
    const std::pair<const char*, const char*> versions[] = {
        {"v2.0.1", "2.0.1"}, {"2.0.1", "2.0.1"}, {"v", ""}, {"vv2", "2"}, {"V1", "V1"}, {"", ""}};
    for (const auto& [tag, version] : versions) {
        EXPECT_EQ(release_version(tag), version) << tag;
        EXPECT_EQ(checked_release_version(tag), version) << tag;
    }
    // Prerelease and build marks, spaces, non-ASCII letters, underscores and tildes all pass the
    // check unchanged.
    for (const char* tag : {"v1.4.0-rc.1+build.5", "v2 beta", "v1.0-\u00E9", "1.4.0_x~y"}) {
        EXPECT_EQ(checked_release_version(tag), release_version(tag)) << tag;
    }
    // Path characters are refused only where the version becomes part of a path or address.
    for (const char* tag : {"release/1.0", "v1\\x", "v1?x", "v1#x"}) {
        EXPECT_EQ(printable_release_version(tag), release_version(tag)) << tag;
        EXPECT_EQ(checked_release_version(tag).error(), std::string("Invalid Foundry release tag: ") + tag);
    }
    // Control characters and invalid UTF-8 are refused even for display.
    for (const char* tag : {"v1\n", "v1\x7F", "v1\xC2\x9F", "v1\xFF"}) {
        EXPECT_EQ(printable_release_version(tag).error(), std::string("Invalid Foundry release tag: ") + tag);
        EXPECT_FALSE(checked_release_version(tag)) << tag;
    }

    BuildConfig config = BuildConfig::defaults();
    config.github_api_base = "https://api.example";
    config.github_base = "https://code.example";
    config.foundry_mcp_owner = "someone";
    EXPECT_EQ(latest_release_url(config),
              "https://api.example/repos/someone/foundry-vtt-mcp/releases/latest");
    // The archive address puts one "v" back before the stripped version, so "vv1.4.0" becomes
    // tags/v1.4.0.tar.gz.
    EXPECT_EQ(source_archive_url(config, "vv1.4.0"),
              "https://code.example/someone/foundry-vtt-mcp/archive/refs/tags/v1.4.0.tar.gz");

    const std::string bytes = "release zip";
    const std::string hex = sha256_hex(bytes);
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    GitHubAsset asset{.name = "a.zip", .browser_download_url = "u"};
    // An asset without a digest is accepted unchecked.
    EXPECT_TRUE(verify_asset_digest(asset, bytes)) << "no digest";
    // The prefix and the hex are compared without regard to case, and a digest that is not SHA-256
    // is not checked, so sha512:00 passes.
    for (const std::string& digest : std::vector<std::string>{"sha256:" + hex, "SHA256:" + upper, "sha512:00"}) {
        asset.digest = digest;
        EXPECT_TRUE(verify_asset_digest(asset, bytes)) << digest;
    }
    // A wrong hash and an empty hex both fail with a message naming the asset.
    for (const std::string& digest : std::vector<std::string>{"sha256:" + std::string(64, '0'), "sha256:"}) {
        asset.digest = digest;
        auto checked = verify_asset_digest(asset, bytes);
        ASSERT_FALSE(checked) << digest;
        EXPECT_EQ(checked.error(), "Downloaded Foundry asset a.zip does not match its published SHA-256 digest.");
    }
}

}  // namespace
}  // namespace tavrin::testing
