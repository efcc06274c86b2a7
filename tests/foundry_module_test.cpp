/*
 * Tests install_foundry_module against a local FixtureServer that serves the latest-release JSON
 * and each asset download, so no real network is reached. ModuleWorld builds a temporary home
 * whose options.json gives dataPath as a data folder, and points the app's github_api_base and
 * foundry_mcp_owner at the server. publish registers the assets first and then the release JSON
 * that names them. Each test then calls install_foundry_module directly, or through run_invoke,
 * and checks the answer text, the files left in the module folder, the log lines and the requests
 * the server saw.
 */
#include <gtest/gtest.h>

#include "commands/foundry_commands.hpp"
#include "shell/headless/headless_app.hpp"
#include "support/digest.hpp"
#include "support/http_server.hpp"
#include "support/json.hpp"
#include "support/test_env.hpp"
#include "support/zip_fixture.hpp"

namespace tavrin::testing {
namespace {

// Route of the latest-release lookup for owner "owner". Serving it again replaces the metadata,
// which is how the failure cases break the lookup.
constexpr const char* kLatestPath = "/repos/owner/foundry-vtt-mcp/releases/latest";

// A home with Foundry's options.json, a release service and the module zip it offers.
struct ModuleWorld {
    // Declared before data and module because members are built in declaration order, and both of
    // those read home.path().
    TempHome home;
    FixtureServer server;
    std::shared_ptr<HeadlessApp> app = std::make_shared<HeadlessApp>();
    fs::path data = home.path() / "FoundryData";
    fs::path module = data / "Data/modules/foundry-mcp-bridge";

    ModuleWorld() {
        // Every release lookup and asset URL resolves to the fixture server, not the public API.
        app->mutable_config().github_api_base = server.url();
        app->mutable_config().foundry_mcp_owner = "owner";
        // The install finds its data folder only through this dataPath. Removing data later makes
        // that search fail.
        write_file(home.path() / "Library/Application Support/FoundryVTT/Config/options.json",
                   Json{{"dataPath", data.string()}}.dump());
        // Only Data is created. The modules folder below it is left for the install or the test to
        // make.
        fs::create_directories(data / "Data");
    }
    // Publishes a release whose assets are (name, zip bytes, digest or "").
    void publish(const std::string& tag,
                 const std::vector<std::tuple<std::string, std::string, std::string>>& assets) {
        Json list = Json::array();
        // Each asset is downloadable at /download/<name>. An empty digest leaves the "digest"
        // field out of the asset JSON entirely.
        for (const auto& [name, bytes, digest] : assets) {
            std::string path = "/download/" + name;
            server.serve(path, bytes);
            Json asset = {{"name", name}, {"browser_download_url", server.url(path)}};
            if (!digest.empty()) asset["digest"] = digest;
            list.push_back(asset);
        }
        // The release JSON is served last, once every asset URL exists.
        server.serve(kLatestPath, Json{{"tag_name", tag}, {"assets", list}}.dump());
    }
};

// The zip always holds scripts/bridge.js. Passing false drops module.json, which the install
// checks for after extracting.
std::string module_zip(bool with_manifest = true) {
    std::vector<ZipEntrySpec> entries = {{.name = "scripts/bridge.js", .content = "export {};\n"}};
    if (with_manifest) entries.push_back({.name = "module.json", .content = R"({"id":"foundry-mcp-bridge"})"});
    return make_zip(entries);
}

TEST(InstallFoundryModule, ReplacesTheModuleFolderWithTheReleaseZip) {
    ModuleWorld world;
    std::string zip = module_zip();
    // The first asset has a different name and bogus bytes, so success shows the asset is picked
    // by its exact name. The second carries a correct "sha256:<hex>" digest, so verification
    // passes.
    world.publish("v1.4.0", {{"foundry-mcp-server-v1.4.0.zip", "other", ""},
                             {"foundry-vtt-mcp.zip", zip, "sha256:" + sha256_hex(zip)}});
    // A leftover file in the old folder must be gone afterwards: the folder is replaced, not
    // merged into.
    write_file(world.module / "stale.js", "old");

    auto answer = install_foundry_module(*world.app);
    ASSERT_TRUE(answer) << answer.error();
    // The answer shows the tag "v1.4.0" as v1.4.0. Tag "vv2.1" in the next test shows as v2.1, so
    // one leading 'v' is dropped and a 'v' is added back.
    EXPECT_EQ(*answer, "Installed Foundry MCP Bridge v1.4.0. Enable it in Foundry Module Management, then load a world.");
    EXPECT_FALSE(fs::exists(world.module / "stale.js"));
    EXPECT_EQ(read_file_text(world.module / "scripts/bridge.js"), "export {};\n");
    EXPECT_TRUE(fs::exists(world.module / "module.json"));
}

TEST(InstallFoundryModule, TheCommandLogsItsSteps) {
    ModuleWorld world;
    world.publish("vv2.1", {{"foundry-vtt-mcp.zip", module_zip(), ""}});
    // run_invoke does not use world.app, so the same config values are passed again as --config
    // overrides.
    InvokeResult result = run_invoke({"--config", "github_api_base=" + world.server.url(), "--config",
                                      "foundry_mcp_owner=owner", "install_foundry_module"});
    EXPECT_EQ(result.stdout_text,
              "ok \"Installed Foundry MCP Bridge v2.1. Enable it in Foundry Module Management, then load a world.\"\n");
    std::string log = read_file_text(world.home.log_file());
    std::vector<std::string> lines = {
        "[INFO] Installing Foundry MCP Bridge module",
        "[INFO] Fetching latest Foundry MCP server release from GitHub",
        "[INFO] Installing Foundry MCP Bridge module foundry-vtt-mcp.zip into " + world.module.string(),
        "[INFO] Foundry MCP Bridge module v2.1 installed at " + world.module.string(),
    };
    // Each expected line must be found after the end of the previous one. This checks their order
    // while still allowing other log lines in between.
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = log.find(line + "\n", at);
        ASSERT_NE(found, std::string::npos) << line << "\n--- log:\n" << log;
        at = found + line.size();
    }

    // "{}" has no tag_name or assets, so the command exits 1 with the parse-failure text as its
    // payload.
    world.server.serve(kLatestPath, "{}");
    InvokeResult failed = run_invoke({"--config", "github_api_base=" + world.server.url(), "--config",
                                      "foundry_mcp_owner=owner", "install_foundry_module"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.payload(), "\"Failed to parse Foundry release metadata: error decoding response body\"");
}

TEST(InstallFoundryModule, FailuresAnswerTheirTexts) {
    struct Case {
        std::string label;
        std::function<void(ModuleWorld&)> arrange;
        // A function rather than a string, because some texts contain the world's own module path
        // or server URL.
        std::function<std::string(const ModuleWorld&)> error;
    };
    const std::string zip = module_zip();
    std::vector<Case> cases = {
        {"asset name differs in case",
         [&](ModuleWorld& w) { w.publish("v1", {{"Foundry-VTT-MCP.zip", zip, ""}}); },
         [](const ModuleWorld&) { return std::string("Foundry module zip asset not found in latest release."); }},
        {"no data folder",
         [&](ModuleWorld& w) {
             w.publish("v1", {{"foundry-vtt-mcp.zip", zip, ""}});
             fs::remove_all(w.data);
         },
         [](const ModuleWorld&) {
             return std::string("Could not find Foundry VTT data folder. Open Foundry once, then try again.");
         }},
        {"lookup before the data folder",
         [](ModuleWorld& w) {
             // A 404 with a JSON body is reported as a parse failure, not as an HTTP status. With
             // the data folder also gone, this error winning shows the lookup runs before the
             // folder search.
             w.server.serve(kLatestPath, R"({"message":"Not Found"})", 404);
             fs::remove_all(w.data);
         },
         [](const ModuleWorld&) {
             return std::string("Failed to parse Foundry release metadata: error decoding response body");
         }},
        {"zip without module.json",
         [&](ModuleWorld& w) { w.publish("v1", {{"foundry-vtt-mcp.zip", module_zip(false), ""}}); },
         [](const ModuleWorld& w) {
             // The named path is the module folder, so the check happens after extraction into it.
             return "Foundry module install failed: module.json missing in " + w.module.string();
         }},
        {"digest mismatch",
         [&](ModuleWorld& w) {
             // Sixty-four 'a's form a well-shaped hex digest that cannot match the zip.
             w.publish("v1", {{"foundry-vtt-mcp.zip", zip, "sha256:" + std::string(64, 'a')}});
         },
         [](const ModuleWorld&) {
             return std::string(
                 "Downloaded Foundry asset foundry-vtt-mcp.zip does not match its published SHA-256 digest.");
         }},
        {"modules folder blocked by a file",
         [&](ModuleWorld& w) {
             w.publish("v1", {{"foundry-vtt-mcp.zip", zip, ""}});
             // A regular file where the modules folder belongs makes creating the module folder
             // fail with the system's ENOTDIR text.
             write_file(w.data / "Data/modules", "a file");
         },
         [](const ModuleWorld&) { return std::string("Not a directory (os error 20)"); }},
        {"download refused",
         [&](ModuleWorld& w) {
             w.publish("v1", {{"foundry-vtt-mcp.zip", zip, ""}});
             // Serving the download path again replaces the zip that publish registered, so only
             // the download step fails.
             w.server.serve("/download/foundry-vtt-mcp.zip", "gone", 404);
         },
         [](const ModuleWorld& w) {
             return "Failed to download Foundry asset from " + w.server.url("/download/foundry-vtt-mcp.zip") +
                    " (HTTP 404 Not Found).";
         }},
    };
    // A fresh world per case keeps one case's files and routes out of the next.
    for (const Case& c : cases) {
        ModuleWorld world;
        c.arrange(world);
        auto answer = install_foundry_module(*world.app);
        ASSERT_FALSE(answer) << c.label;
        EXPECT_EQ(answer.error(), c.error(world)) << c.label;
    }
}

TEST(InstallFoundryModule, AModuleZipWithoutManifestStaysAsExtracted) {
    ModuleWorld world;
    world.publish("v2", {{"foundry-vtt-mcp.zip", module_zip(false), ""}});
    // The failed manifest check does not roll back: the extracted files stay in the module folder.
    ASSERT_FALSE(install_foundry_module(*world.app));
    EXPECT_EQ(read_file_text(world.module / "scripts/bridge.js"), "export {};\n");
}

// The version reaches only the log and the answer: a '/' is shown as it is, a control
// character (which could forge a log line) is refused before the old module is touched.
TEST(InstallFoundryModule, TagsWithSlashesInstallAndControlCharactersKeepTheOldModule) {
    {
        ModuleWorld world;
        // A tag containing '/' is accepted and shown unchanged after the added 'v'.
        world.publish("release/1.0", {{"foundry-vtt-mcp.zip", module_zip(), ""}});
        auto answer = install_foundry_module(*world.app);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer,
                  "Installed Foundry MCP Bridge vrelease/1.0. Enable it in Foundry Module Management, "
                  "then load a world.");
        EXPECT_TRUE(fs::exists(world.module / "module.json"));
    }
    ModuleWorld world;
    // This tag carries both "../" and a trailing newline. It is refused and echoed in the error.
    world.publish("v1/../../x\n", {{"foundry-vtt-mcp.zip", module_zip(), ""}});
    // A marker in the existing module folder proves the refusal happens before anything there is
    // touched.
    write_file(world.module / "module.json", "old");
    auto answer = install_foundry_module(*world.app);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Invalid Foundry release tag: v1/../../x\n");
    EXPECT_EQ(read_file_text(world.module / "module.json"), "old");
    EXPECT_EQ(world.server.requests().size(), 1u) << "only the lookup";
}

}  // namespace
}  // namespace tavrin::testing
