/*
 * Tests installing the Foundry MCP server: picking the release zip, unpacking it, and, when the
 * zip lacks backend.bundle.cjs, downloading the tagged source, building it with npm and the
 * TypeScript compiler and copying the bundle beside index.js. ServerWorld plays everything outside
 * the code under test. A FixtureServer serves both the release API and the source downloads, and a
 * fake node script on PATH records each npm and tsc call and lays out what a build would leave.
 * Tests drive the install either in-process or through run_invoke with --config arguments matching
 * ServerWorld's app config. Failure tests check both the message and what the failed step left on
 * disk.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "commands/foundry_commands.hpp"
#include "foundry/server_install.hpp"
#include "shell/headless/headless_app.hpp"
#include "support/archive_builder.hpp"
#include "support/http_server.hpp"
#include "support/json.hpp"
#include "support/test_env.hpp"
#include "support/zip_fixture.hpp"

namespace tavrin::testing {
namespace {

// Both paths hard-code owner and the v1.4.0 tag, so source is served only for that tag. The first
// is the latest-release query under github_api_base, and the second is the tagged tarball under
// github_base ('/code').
constexpr const char* kLatestPath = "/repos/owner/foundry-vtt-mcp/releases/latest";
constexpr const char* kSourcePath = "/code/owner/foundry-vtt-mcp/archive/refs/tags/v1.4.0.tar.gz";

// What the fake npm does in the build folder.
struct FakeBuild {
    bool compiler = true;          // npm ci leaves node_modules/typescript/lib/tsc.js
    bool bundle = true;            // npm run bundle:server writes backend.bundle.cjs
    bool index_bundle = false;     // ... and index.bundle.cjs
    bool dangling_link = false;    // the second link place is a link to nowhere
};

// A home with a release service, a source archive and a fake node on PATH whose npm and
// compiler scripts record their calls and lay out what a real build leaves.
struct ServerWorld {
    TempHome home;
    FixtureServer server;
    std::shared_ptr<HeadlessApp> app = std::make_shared<HeadlessApp>();
    // Where the install puts the server; tests inspect its contents after each run.
    fs::path server_dir = home.app_data() / "tools/foundry-mcp";
    // The fake node appends one line per run to this file: the script's base name, then its
    // arguments. If the file is absent, node never ran.
    fs::path calls = home.path() / "node-calls.txt";

    // Points both GitHub bases and the owner at the fixture server, so no request leaves the test.
    ServerWorld() {
        app->mutable_config().github_api_base = server.url();
        app->mutable_config().github_base = server.url("/code");
        app->mutable_config().foundry_mcp_owner = "owner";
    }

    // The same three settings as the constructor, passed to run_invoke, which runs in another
    // process and cannot see app.
    std::vector<std::string> config_args() const {
        return {"--config", "github_api_base=" + server.url(), "--config",
                "github_base=" + server.url("/code"), "--config", "foundry_mcp_owner=owner"};
    }

    // Serves each asset at /download/<name> and a latest-release JSON listing the assets in the
    // given order. That order is what choose_server_asset sees.
    void publish(const std::string& tag, const std::vector<std::pair<std::string, std::string>>& assets) {
        Json list = Json::array();
        for (const auto& [name, bytes] : assets) {
            server.serve("/download/" + name, bytes);
            list.push_back({{"name", name}, {"browser_download_url", server.url("/download/" + name)}});
        }
        server.serve(kLatestPath, Json{{"tag_name", tag}, {"assets", list}}.dump());
    }

    void install_fake_node(const FakeBuild& build = {}) {
        // npm's scripts go in lib/node_modules/npm/bin next to the bin folder, because find_node
        // takes a PATH node only when npx-cli.js sits there.
        fs::path npm_bin = home.bin().parent_path() / "lib/node_modules/npm/bin";
        write_file(npm_bin / "npx-cli.js", "// npx\n");
        write_file(npm_bin / "npm-cli.js", "// npm\n");
        // The first argument to node is the JS file to run, so each recorded line starts with that
        // file's base name. The case statement then matches on the script name plus its first
        // argument.
        std::string script = "script=$(basename \"$1\"); shift\n"
                             "echo \"$script $*\" >> '" + calls.string() + "'\n"
                             "case \"$script $1\" in\n"
                             "'npm-cli.js ci')\n";
        if (build.compiler) script += "  mkdir -p node_modules/typescript/lib && echo tsc > node_modules/typescript/lib/tsc.js\n";
        // npm ci also creates the two workspace entries for shared as symlinks, which the install
        // must replace with real copies.
        script += "  mkdir -p node_modules/@foundry-mcp packages/mcp-server/node_modules/@foundry-mcp\n"
                  "  ln -s ../../shared node_modules/@foundry-mcp/shared\n";
        // The dangling variant points the second link at a 'nowhere' that does not exist, instead
        // of at shared.
        script += build.dangling_link
                      ? "  ln -s ../../../../nowhere packages/mcp-server/node_modules/@foundry-mcp/shared\n"
                      : "  ln -s ../../../../shared packages/mcp-server/node_modules/@foundry-mcp/shared\n";
        // 'npm run' creates dist, and it writes the bundle the install looks for only when bundle
        // is set.
        script += "  ;;\n'npm-cli.js run')\n  mkdir -p packages/mcp-server/dist\n";
        if (build.bundle) script += "  echo built > packages/mcp-server/dist/backend.bundle.cjs\n";
        if (build.index_bundle) script += "  echo bundled-index > packages/mcp-server/dist/index.bundle.cjs\n";
        script += "  ;;\nesac\n";
        home.fake_program("node", script);
    }

    // The tagged source mixes in a parent-climbing entry and a link with an absolute target. The
    // install tests expect the first to be dropped and the second to become an empty regular file.
    void serve_source(const std::vector<TarEntry>& extra = {}) {
        std::vector<TarEntry> entries = {
            TarEntry::directory("foundry-vtt-mcp-1.4.0/"),
            TarEntry::file("foundry-vtt-mcp-1.4.0/package.json", "{}"),
            TarEntry::file("foundry-vtt-mcp-1.4.0/shared/package.json", R"({"name":"@foundry-mcp/shared"})"),
            TarEntry::file("foundry-vtt-mcp-1.4.0/shared/src/index.ts", "export {};"),
            TarEntry::file("foundry-vtt-mcp-1.4.0/packages/mcp-server/src/index.ts", "main();"),
            TarEntry::file("foundry-vtt-mcp-1.4.0/../../escaped.txt", "x"),
            TarEntry::symlink("foundry-vtt-mcp-1.4.0/README.link", "/etc/passwd"),
        };
        entries.insert(entries.end(), extra.begin(), extra.end());
        server.serve(kSourcePath, make_tar_gz(entries));
    }

    // Splits the file written by the fake node into one string per recorded call.
    std::vector<std::string> recorded_calls() const {
        std::vector<std::string> lines;
        std::string text = read_file_text(calls);
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
};

// Builds a release zip with the standalone-mcp-server folder and index.js. with_bundle adds
// backend.bundle.cjs, whose presence decides whether the install must build it.
std::string release_zip(bool with_bundle) {
    std::vector<ZipEntrySpec> entries = {
        {.name = "standalone-mcp-server/", .method = 0},
        {.name = "standalone-mcp-server/index.js", .content = "released index"},
    };
    if (with_bundle) entries.push_back({.name = "standalone-mcp-server/backend.bundle.cjs", .content = "released bundle"});
    return make_zip(entries);
}

// An asset named exactly foundry-mcp-server-v<version>.zip wins over an earlier pattern match.
// Without one, the first name matching the pattern is taken, and an empty version still matches
// the bare 'v.zip'. A tar.gz name and a differently cased name are never taken.
TEST(ServerAsset, ExactNameBeatsAnEarlierPatternMatch) {
    auto release_with = [](std::vector<std::string> names) {
        GitHubRelease release{.tag_name = "v2.0.1"};
        for (auto& name : names) release.assets.push_back({.name = name, .browser_download_url = name});
        return release;
    };
    struct Case {
        std::vector<std::string> names;
        std::string version;
        const char* chosen;  // nullptr: none
    };
    const Case cases[] = {
        {{"foundry-mcp-server-v1.9.zip", "foundry-mcp-server-v2.0.1.zip"}, "2.0.1", "foundry-mcp-server-v2.0.1.zip"},
        {{"foundry-mcp-server-v1.9.zip", "foundry-mcp-server-v1.8.zip"}, "2.0.1", "foundry-mcp-server-v1.9.zip"},
        {{"foundry-vtt-mcp.zip", "foundry-mcp-server-v.zip"}, "", "foundry-mcp-server-v.zip"},
        {{"foundry-mcp-server-v2.0.1.tar.gz", "Foundry-MCP-Server-v2.0.1.zip"}, "2.0.1", nullptr},
        {{}, "2.0.1", nullptr},
    };
    for (const Case& c : cases) {
        GitHubRelease release = release_with(c.names);
        const GitHubAsset* asset = choose_server_asset(release, c.version);
        if (c.chosen == nullptr) {
            // Only the asset count is printed here, since there is no chosen name to show.
            EXPECT_EQ(asset, nullptr) << c.names.size();
        } else {
            ASSERT_NE(asset, nullptr) << c.chosen;
            EXPECT_EQ(asset->name, c.chosen);
        }
    }
}

TEST(InstallFoundryServer, BuildsAMissingBundleFromTheTaggedSource) {
    ServerWorld world;
    // The release zip lacks the bundle, so the full build runs. The earlier v1.3 asset is skipped
    // in favour of the exact-name one.
    world.publish("v1.4.0", {{"foundry-mcp-server-v1.3.zip", "wrong"},
                             {"foundry-mcp-server-v1.4.0.zip", release_zip(false)}});
    world.serve_source();
    // index_bundle makes the build also write index.bundle.cjs, which then replaces the released
    // index.js.
    world.install_fake_node({.index_bundle = true});
    // A leftover from an earlier install, which must be gone afterwards.
    write_file(world.server_dir / "old/index.js", "previous install");

    std::vector<std::string> args = world.config_args();
    args.push_back("install_foundry_mcp");
    InvokeResult result = run_invoke(args);
    fs::path script = world.server_dir / "standalone-mcp-server/index.js";
    ASSERT_EQ(result.exit_code, 0) << result.stdout_text << result.stderr_text;
    // The command answers the script path and the version, which is the tag without its leading v.
    EXPECT_EQ(result.payload(), Json::array({script.string(), "1.4.0"}).dump());

    // The source is unpacked into a build folder named after the version, and that folder is kept
    // after success.
    fs::path build = world.server_dir / "build-src-1.4.0";
    EXPECT_FALSE(fs::exists(world.server_dir / "old"));
    EXPECT_EQ(read_file_text(script.parent_path() / "backend.bundle.cjs"), "built\n");
    EXPECT_EQ(read_file_text(script), "bundled-index\n");
    EXPECT_EQ(read_file_text(build / "packages/mcp-server/src/index.ts"), "main();");
    // The absolute link from the source archive has become an empty regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(build / "README.link")));
    EXPECT_EQ(read_file_text(build / "README.link"), "");
    EXPECT_FALSE(fs::exists(world.server_dir.parent_path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(build / "escaped.txt"));
    // Both workspace links have been replaced by real copies of the shared folder.
    for (const char* place : {"node_modules/@foundry-mcp/shared", "packages/mcp-server/node_modules/@foundry-mcp/shared"}) {
        EXPECT_FALSE(fs::is_symlink(build / place)) << place;
        EXPECT_EQ(read_file_text(build / place / "src/index.ts"), "export {};") << place;
    }
    EXPECT_EQ(read_file_text(build / "shared/package.json"), R"({"name":"@foundry-mcp/shared"})");
    // npm ci runs first, then tsc on shared, then tsc on the server package, then the bundle run.
    EXPECT_EQ(world.recorded_calls(),
              (std::vector<std::string>{"npm-cli.js ci --workspaces --include-workspace-root",
                                        "tsc.js -b shared", "tsc.js -b packages/mcp-server",
                                        "npm-cli.js run bundle:server"}));

    std::string log = read_file_text(world.home.log_file());
    std::vector<std::string> lines = {
        "[INFO] Fetching latest Foundry MCP server release from GitHub",
        "[INFO] Downloading Foundry MCP server foundry-mcp-server-v1.4.0.zip from " +
            world.server.url("/download/foundry-mcp-server-v1.4.0.zip"),
        "[INFO] Foundry MCP backend bundle missing from release zip; building required backend.bundle.cjs",
        "[INFO] Downloading Foundry MCP source from " + world.server.url(kSourcePath),
        "[INFO] Installing Foundry MCP build dependencies",
        "[INFO] Compiling Foundry MCP shared package",
        "[INFO] Materialized @foundry-mcp/shared at " + (build / "node_modules/@foundry-mcp/shared").string(),
        "[INFO] Materialized @foundry-mcp/shared at " +
            (build / "packages/mcp-server/node_modules/@foundry-mcp/shared").string(),
        "[INFO] Compiling Foundry MCP server package",
        "[INFO] Bundling Foundry MCP server (backend.bundle.cjs)",
        "[INFO] Installed backend.bundle.cjs next to Foundry MCP server at " + script.parent_path().string(),
        "[INFO] Foundry MCP server ready at " + script.string(),
    };
    // Each line must appear whole, after the end of the previous match, so this checks order as
    // well as presence.
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = log.find(line + "\n", at);
        ASSERT_NE(found, std::string::npos) << line << "\n--- log:\n" << log;
        at = found + line.size();
    }

    // The install also records the companion and the version in the settings file, and lists
    // foundry-mcp after quorvel-ai among the managed server keys.
    auto settings = Json::parse(read_file_text(world.home.app_data() / "tavrin-settings.json"));
    EXPECT_EQ(settings["companions"]["foundry"], true);
    EXPECT_EQ(settings["foundry"]["version"], "1.4.0");
    EXPECT_EQ(settings["managed_server_keys"], Json::array({"quorvel-ai", "foundry-mcp"}));
}

// Here the tag has no leading v, yet the answered version is still 1.4.0. Node never runs, no
// request reaches the source host, and the log never mentions a backend.
TEST(InstallFoundryServer, AReleaseWithItsBundleNeedsNoBuild) {
    ServerWorld world;
    world.publish("1.4.0", {{"foundry-mcp-server-v1.4.0.zip", release_zip(true)}});
    world.install_fake_node();
    std::vector<std::string> args = world.config_args();
    args.push_back("install_foundry_mcp");
    InvokeResult result = run_invoke(args);
    fs::path script = world.server_dir / "standalone-mcp-server/index.js";
    ASSERT_EQ(result.exit_code, 0) << result.stdout_text;
    EXPECT_EQ(result.payload(), Json::array({script.string(), "1.4.0"}).dump());
    EXPECT_EQ(read_file_text(script), "released index");
    EXPECT_FALSE(fs::exists(world.calls)) << "node never ran";
    for (const auto& request : world.server.requests()) EXPECT_FALSE(request.path.starts_with("/code")) << request.path;
    std::string log = read_file_text(world.home.log_file());
    EXPECT_EQ(log.find("backend"), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] Foundry MCP server ready at " + script.string() + "\n"), std::string::npos) << log;
}

// The server files are installed before the settings are read. A truncated settings file therefore
// fails the call but is left unchanged, and the installed bundle stays.
TEST(InstallFoundryMcp, AMalformedSettingsFileKeepsTheServerAndTheFile) {
    ServerWorld world;
    world.publish("v3", {{"foundry-mcp-server-v3.zip", release_zip(true)}});
    fs::path settings = world.home.app_data() / "tavrin-settings.json";
    write_file(settings, "{\"companions\": ");
    auto installed = install_foundry_mcp(*world.app);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with("Invalid tavrin-settings.json: ")) << installed.error();
    EXPECT_EQ(read_file_text(settings), "{\"companions\": ");
    EXPECT_TRUE(fs::exists(world.server_dir / "standalone-mcp-server/backend.bundle.cjs"));
}

// Each case gets a fresh ServerWorld: arrange sets it up, error gives the expected message, and
// check inspects what was left behind.
TEST(InstallFoundryServer, FailuresLeaveWhatTheFailedStepLeft) {
    struct Case {
        std::string label;
        std::function<void(ServerWorld&)> arrange;
        std::function<std::string(const ServerWorld&)> error;
        std::function<void(const ServerWorld&)> check;
    };
    std::vector<Case> cases = {
        {"only a tar.gz asset",
         [](ServerWorld& w) {
             w.publish("v2.0.1", {{"foundry-mcp-server-v2.0.1.tar.gz", "x"}});
             // With no zip asset found, nothing already in server_dir is removed.
             write_file(w.server_dir / "kept.txt", "kept");
         },
         [](const ServerWorld&) { return std::string("Foundry MCP server zip asset not found in latest release."); },
         [](const ServerWorld& w) { EXPECT_EQ(read_file_text(w.server_dir / "kept.txt"), "kept"); }},
        {"no index.js",
         [](ServerWorld& w) {
             // A zip without index.js is still unpacked; its files remain even though the install
             // fails.
             w.publish("v1.4.0", {{"foundry-mcp-server-v1.4.0.zip", make_zip({{.name = "dist/readme.md", .content = "r"}})}});
         },
         [](const ServerWorld& w) { return index_js_missing_error(w.server_dir); },
         [](const ServerWorld& w) { EXPECT_TRUE(fs::exists(w.server_dir / "dist/readme.md")); }},
        {"no Node.js runtime",
         [](ServerWorld& w) {
             w.publish("v1.4.0", {{"foundry-mcp-server-v1.4.0.zip", release_zip(false)}});
             // PATH holds only the bin folder with no node in it. The release is already unpacked,
             // but no build folder is made.
             setenv("PATH", w.home.bin().c_str(), 1);
         },
         [](const ServerWorld&) { return std::string("Node.js runtime is not available. Run Install / repair first."); },
         [](const ServerWorld& w) {
             EXPECT_FALSE(fs::exists(w.server_dir / "build-src-1.4.0"));
             EXPECT_TRUE(fs::exists(w.server_dir / "standalone-mcp-server/index.js"));
         }},
        {"no compiler after npm ci",
         [](ServerWorld& w) {
             w.publish("v1.4.0", {{"foundry-mcp-server-v1.4.0.zip", release_zip(false)}});
             w.serve_source();
             // Without tsc.js the build stops right after npm ci and leaves the unpacked source in
             // place.
             w.install_fake_node({.compiler = false});
         },
         [](const ServerWorld&) { return std::string("Foundry MCP build failed: TypeScript compiler missing after npm ci."); },
         [](const ServerWorld& w) { EXPECT_TRUE(fs::exists(w.server_dir / "build-src-1.4.0/package.json")); }},
        {"no bundle produced",
         [](ServerWorld& w) {
             w.publish("v1.4.0", {{"foundry-mcp-server-v1.4.0.zip", release_zip(false)}});
             w.serve_source();
             // The released index.js stays, and no bundle is copied beside it.
             w.install_fake_node({.bundle = false});
         },
         [](const ServerWorld&) { return std::string("Foundry MCP build succeeded but backend.bundle.cjs was not produced."); },
         [](const ServerWorld& w) {
             EXPECT_FALSE(fs::exists(w.server_dir / "standalone-mcp-server/backend.bundle.cjs"));
             EXPECT_EQ(read_file_text(w.server_dir / "standalone-mcp-server/index.js"), "released index");
         }},
        {"source without the shared package",
         [](ServerWorld& w) {
             w.publish("v1.4.0", {{"foundry-mcp-server-v1.4.0.zip", release_zip(false)}});
             // A source archive with no shared folder is refused before any build step.
             w.server.serve(kSourcePath, make_tar_gz({TarEntry::file("top/package.json", "{}")}));
             w.install_fake_node();
         },
         [](const ServerWorld&) { return std::string("Foundry MCP source is missing the shared workspace package."); },
         [](const ServerWorld&) {}},
        {"source archive missing",
         [](ServerWorld& w) {
             w.publish("v1.4.0", {{"foundry-mcp-server-v1.4.0.zip", release_zip(false)}});
             // No source is served. The build folder has already been created by the time the
             // download fails.
             w.install_fake_node();
         },
         [](const ServerWorld& w) {
             return "Failed to download Foundry asset from " + w.server.url(kSourcePath) + " (HTTP 404 Not Found).";
         },
         [](const ServerWorld& w) { EXPECT_TRUE(fs::is_directory(w.server_dir / "build-src-1.4.0")); }},
    };
    for (const Case& c : cases) {
        ServerWorld world;
        c.arrange(world);
        auto installed = install_foundry_server(*world.app);
        ASSERT_FALSE(installed) << c.label;
        EXPECT_EQ(installed.error(), c.error(world)) << c.label;
        c.check(world);
    }
}

// Every file under `root`, with its content, to show that nothing changed.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    // Maps each path, relative to root, to its content, or to '<folder>' for anything that is not
    // a regular file. An absent root gives an empty map.
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        files[fs::relative(entry.path(), root).string()] =
            entry.is_regular_file() ? read_file_text(entry.path()) : "<folder>";
    }
    return files;
}

// Each tag could steer the build folder outside its place or change the source URL. Both
// install_foundry_server and ensure_backend_bundle must refuse it with the same message.
TEST(InstallFoundryServer, ATagThatCouldMoveTheBuildFolderOrTheAddressIsRefused) {
    // Control characters are C0, DEL and C1 (NEL shown here).
    const std::string tags[] = {
        "v1/../../../outside", "v1\\..\\outside", "v1?x=1", "v1#top", std::string("v1\0x", 4),
        "v1\nx", "v1\tx", "v1\rx", "v1\x1b", "v1\x7f", "v1\u0085",
    };
    for (const std::string& tag : tags) {
        ServerWorld world;
        world.publish(tag, {{"foundry-mcp-server-v1.zip", release_zip(false)}});
        world.install_fake_node();
        write_file(world.server_dir / "old/index.js", "previous install");
        // A snapshot of all app data, compared after both calls to show that nothing changed.
        const auto before = tree_of(world.home.app_data());
        const std::string refused = "Invalid Foundry release tag: " + tag;

        auto installed = install_foundry_server(*world.app);
        ASSERT_FALSE(installed) << tag;
        EXPECT_EQ(installed.error(), refused);
        // The repair path hands the tag straight to the bundle build.
        fs::path script_dir = world.server_dir / "old";
        auto bundled = ensure_backend_bundle(*world.app, tag, release_version(tag), script_dir);
        ASSERT_FALSE(bundled) << tag;
        EXPECT_EQ(bundled.error(), refused);

        EXPECT_EQ(tree_of(world.home.app_data()), before) << tag;
        EXPECT_FALSE(fs::exists(world.calls)) << tag;
        auto requests = world.server.requests();
        // Only the release query reached the server, so no source request was ever made.
        ASSERT_EQ(requests.size(), 1u) << tag;
        EXPECT_EQ(requests[0].path, kLatestPath);
    }
}

TEST(InstallFoundryServer, ADanglingLinkAtALinkPlaceFailsTheCopy) {
    ServerWorld world;
    world.publish("v1.4.0", {{"foundry-mcp-server-v1.4.0.zip", release_zip(false)}});
    world.serve_source();
    world.install_fake_node({.dangling_link = true});
    // The dangling second link cannot be replaced by a copy, so the step fails with the OS's
    // file-exists message. The first link has already become a real folder.
    auto installed = install_foundry_server(*world.app);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "File exists (os error 17)");
    fs::path place = world.server_dir / "build-src-1.4.0/packages/mcp-server/node_modules/@foundry-mcp/shared";
    EXPECT_TRUE(fs::is_symlink(place)) << "a dangling link is left alone";
    EXPECT_FALSE(fs::is_symlink(world.server_dir / "build-src-1.4.0/node_modules/@foundry-mcp/shared"));
}

// The first path component is dropped whatever it is ('top', '.' or the leading '/'), so
// './top/c.txt' lands at top/c.txt and '/abs/d.txt' at abs/d.txt. Inner '.' parts vanish, and a
// climbing path is not written. A lone name leaves nothing and is skipped, and a link becomes an
// empty regular file.
TEST(UnpackSourceArchive, DropsTheTopFolderAndRejectsParentComponents) {
    TempHome home;
    fs::path target = home.path() / "build";
    std::string archive = make_tar_gz({
        TarEntry::directory("top/"),
        TarEntry::file("top/a/b.txt", "b"),
        TarEntry::file("./top/c.txt", "c"),
        TarEntry::file("/abs/d.txt", "d"),
        TarEntry::file("top/x/../../../e.txt", "e"),
        TarEntry::file("top/./f/./g.txt", "g"),
        TarEntry::file("lonely", "nothing remains"),
        TarEntry::symlink("top/link", "a/b.txt"),
    });
    ASSERT_TRUE(unpack_source_archive(archive, target));
    EXPECT_EQ(read_file_text(target / "a/b.txt"), "b");
    EXPECT_EQ(read_file_text(target / "top/c.txt"), "c");
    EXPECT_EQ(read_file_text(target / "abs/d.txt"), "d");
    EXPECT_EQ(read_file_text(target / "f/g.txt"), "g");
    EXPECT_FALSE(fs::exists(home.path().parent_path() / "e.txt"));
    EXPECT_FALSE(fs::exists(target / "lonely"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / "link")));
    EXPECT_EQ(read_file_text(target / "link"), "");

    // Input that is not gzip fails rather than unpacking nothing.
    auto broken = unpack_source_archive("not gzip at all", target);
    EXPECT_FALSE(broken);
}

}  // namespace
}  // namespace tavrin::testing
