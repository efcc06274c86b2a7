// Work killed or stopped half-way: tavrin-invoke is killed with SIGKILL while it unpacks
// Node.js, writes uv or copies the legacy app data, or stopped with SIGTERM, SIGINT or SIGHUP
// while it saves Claude Desktop's configuration, installs Node.js or installs the Foundry MCP
// server; what it leaves never passes for whole, and the next run repairs or finishes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "deps/runtime.hpp"
#include "support/archive_builder.hpp"
#include "support/digest.hpp"
#include "support/fs.hpp"
#include "support/http_server.hpp"
#include "support/json.hpp"
#include "support/test_env.hpp"
#include "support/zip_fixture.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::FixtureServer;
using testing::make_tar_gz;
using testing::read_file_text;
using testing::TarEntry;
using testing::TempHome;
using testing::write_file;
using testing::ZipEntrySpec;
using namespace std::chrono_literals;

const std::string kTop = "node-v22.15.0-darwin-x64";
constexpr int kPackageFiles = 3000;
// Fewer for the many runs that a stop is sent to.
constexpr int kStopPackageFiles = 600;
constexpr size_t kBigFile = 48u << 20;
// Claude Desktop's configuration as a user with many servers of their own has it: about 2 MB.
constexpr int kUserServers = 500;
constexpr size_t kUserServerBytes = 4000;
// The Foundry MCP server's release: a large entry script and many small files, and the
// backend bundle that the build makes.
constexpr int kServerFiles = 300;
constexpr size_t kServerScriptBytes = 2u << 20;
constexpr size_t kBundleBytes = 4u << 20;

std::string package_file(int index) { return fmt::format("lib/pkg/f{:04}", index); }
std::string package_text(int index) { return fmt::format("file {} ", index) + std::string(200, 'p'); }

/// True for the names that copies and writes in progress go by.
bool is_temporary_name(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.starts_with(".staging-") || (name.starts_with('.') && name.ends_with(".tmp"));
}

/// Whether `rel` exists under `folder` itself or under one of its folders (a staging folder
/// or the real one).
bool written(const fs::path& folder, const std::string& rel) {
    if (fs::exists(folder / rel)) return true;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        if (fs::exists(it->path() / rel)) return true;
    }
    return false;
}

/// Whether a file whose name holds `name` has bytes in `folder`, under its name or not.
bool being_written(const fs::path& folder, const std::string& name) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        std::error_code size_error;
        if (it->path().filename().string().find(name) != std::string::npos &&
            it->is_regular_file(size_error) && it->file_size(size_error) > 0) {
            return true;
        }
    }
    return false;
}

/// Every file under `root` that is not under a temporary name, relative to it.
std::vector<fs::path> files_under_real_names(const fs::path& root) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (is_temporary_name(it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) files.push_back(fs::relative(it->path(), root));
    }
    return files;
}

/// Every temporary name under `root`.
std::vector<fs::path> temporary_names(const fs::path& root) {
    std::vector<fs::path> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (is_temporary_name(it->path())) names.push_back(it->path());
    }
    return names;
}

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

/// One home with a fixture server for both downloads and a legacy app data folder.
struct Scene {
    TempHome home;
    FixtureServer server;
    fs::path app = home.app_data();
    fs::path legacy = home.path() / "Library/Application Support/ai.quorvelhq.companion";
    fs::path claude_dir = home.path() / "Library/Application Support/Claude";
    fs::path claude_config = claude_dir / "claude_desktop_config.json";
    fs::path foundry_dir = app / "tools/foundry-mcp";
    fs::path script_dir = foundry_dir / "standalone-mcp-server";
    std::vector<std::string> config;
    // The files of the Node.js archive besides node and npx.
    int node_files = kPackageFiles;
    // Claude Desktop's configuration before the save, and what a stopped run left of it, of
    // its backups and of the settings.
    std::string old_config;
    std::optional<FileIdentity> old_config_identity;
    std::string config_after_stop;
    std::string settings_after_stop;

    void serve_node(int files = kPackageFiles) {
        node_files = files;
        // Made once for each size: every scene serves the same archive.
        static std::map<int, std::string> archives;
        std::string& archive = archives[files];
        if (archive.empty()) {
            std::vector<TarEntry> entries = {
                TarEntry::file(kTop + "/bin/node", std::string(2'000'001, 'n'), 0755),
                TarEntry::file(kTop + "/lib/node_modules/npm/bin/npx-cli.js", "// npx"),
            };
            for (int i = 0; i < files; ++i) {
                entries.push_back(TarEntry::file(kTop + "/" + package_file(i), package_text(i)));
            }
            archive = make_tar_gz(entries);
        }
        server.serve("/dist/v22.15.0/node-v22.15.0-darwin-x64.tar.gz", archive);
        config = {"--config", "node_dist_base=" + server.url(), "--config",
                  "node_archive_sha256=" + sha256_hex(archive)};
    }
    void serve_uv() {
        const std::string path =
            "/astral-sh/uv/releases/latest/download/uv-x86_64-apple-darwin.tar.gz";
        std::string archive = make_tar_gz({TarEntry::file("uv-x86_64-apple-darwin/uv", uv_program())});
        server.serve(path, archive);
        server.serve(path + ".sha256", sha256_hex(archive) + "  uv-x86_64-apple-darwin.tar.gz\n");
        config = {"--config", "uv_release_base=" + server.url("/astral-sh/uv")};
    }
    /// A uv that installs the two tools, made large by a comment.
    static std::string uv_program() {
        return "#!/bin/sh\ntouch \"$UV_TOOL_BIN_DIR/notebooklm-mcp\" \"$UV_TOOL_BIN_DIR/nlm\"\n"
               "exit 0\n#" +
               std::string(kBigFile, 'u') + "\n";
    }
    void lay_out_legacy() {
        write_file(legacy / "runtime/node/bin/node", std::string(kBigFile, 'n'));
        for (int i = 0; i < 1000; ++i) {
            write_file(legacy / "runtime/node" / package_file(i), package_text(i));
        }
        write_file(legacy / "bin/nlm", "#!/bin/sh\n");
        write_file(legacy / "tools/notebooklm/tool.txt", "tool");
        write_file(home.path() / "Library/Application Support/Claude/claude_desktop_config.json",
                   R"({"mcpServers":{"notion":{}}})");
    }

    /// A private runtime, and Claude Desktop's configuration with many servers of the
    /// user's own, large enough that its backup and its new text take a while to write.
    void lay_out_config() {
        testing::write_usable_runtime(app / "runtime/node");
        old_config = "{\n  \"globalShortcut\": \"Ctrl+Space\",\n  \"mcpServers\": {\n";
        const std::string data(kUserServerBytes, 'c');
        for (int i = 0; i < kUserServers; ++i) {
            old_config += fmt::format(
                "    \"user-{:04}\": {{\"args\": [\"{}\"], \"command\": \"/usr/bin/tool\"}}{}\n", i,
                data, i + 1 < kUserServers ? "," : "");
        }
        old_config += "  }\n}\n";
        write_file(claude_config, old_config);
        old_config_identity = file_identity(claude_config);
    }
    /// The backups beside Claude Desktop's configuration.
    std::vector<fs::path> config_backup_names() const {
        std::vector<fs::path> names;
        for (const fs::path& rel : files_under_real_names(claude_dir)) {
            if (rel.string().starts_with("claude_desktop_config.json.backup."))
                names.push_back(rel);
        }
        return names;
    }
    std::map<std::string, std::string> config_backups() const {
        std::map<std::string, std::string> backups;
        for (const fs::path& rel : config_backup_names()) {
            backups[rel.string()] = read_file_text(claude_dir / rel);
        }
        return backups;
    }
    /// What a stopped save may leave: the old configuration, and a backup of it, or the new
    /// one, which the next run tells (`expect_saved_config`); the settings saved whole or not.
    void expect_config_old_or_new(const char* name) {
        config_after_stop = read_file_text(claude_config);
        settings_after_stop = read_file_text(app / "tavrin-settings.json");
        const auto backups = config_backups();
        for (const auto& [backup, text] : backups) {
            EXPECT_TRUE(text == old_config) << name << ": " << backup << " is not whole";
        }
        if (config_after_stop != old_config) {
            EXPECT_EQ(backups.size(), 1u) << name << ": the new configuration has its backup";
        }
    }
    /// The next save wrote the new configuration: the user's servers and the managed entry.
    /// The stopped run left the old one or this one.
    void expect_saved_config(const char* name) const {
        const std::string saved = read_file_text(claude_config);
        auto document = parse_json_text(saved);
        ASSERT_TRUE(document) << name;
        const Json& servers = (*document)["mcpServers"];
        EXPECT_EQ(servers.size(), static_cast<size_t>(kUserServers) + 1) << name;
        EXPECT_TRUE(servers.contains("quorvel-ai")) << name;
        EXPECT_EQ((*document)["globalShortcut"], "Ctrl+Space") << name;
        EXPECT_TRUE(config_after_stop == old_config || config_after_stop == saved)
            << name << ": the stopped run left " << config_after_stop.size() << " bytes";
        const std::string settings = read_file_text(app / "tavrin-settings.json");
        EXPECT_TRUE(settings_after_stop.empty() || settings_after_stop == settings) << name;
        for (const auto& [backup, text] : config_backups()) {
            EXPECT_TRUE(text == old_config || text == saved) << name << ": " << backup;
        }
        EXPECT_EQ(temporary_names(claude_dir), std::vector<fs::path>{}) << name;
        EXPECT_EQ(temporary_names(app), std::vector<fs::path>{}) << name;
    }

    /// The latest release of the Foundry MCP server without its backend bundle, its tagged
    /// source, and a node on PATH whose npm lays out the build and makes the bundle.
    void serve_foundry() {
        static const std::string zip = [] {
            std::vector<ZipEntrySpec> entries = {
                {.name = "standalone-mcp-server/", .method = 0},
                {.name = "standalone-mcp-server/index.js", .content = foundry_script()},
            };
            for (int i = 0; i < kServerFiles; ++i) {
                entries.push_back({.name = "standalone-mcp-server/" + package_file(i),
                                   .content = package_text(i)});
            }
            return testing::make_zip(entries);
        }();
        server.serve("/download/server.zip", zip);
        server.serve(
            "/repos/owner/foundry-vtt-mcp/releases/latest",
            Json{{"tag_name", "v1.4.0"},
                 {"assets",
                  Json::array({{{"name", "foundry-mcp-server-v1.4.0.zip"},
                                {"browser_download_url", server.url("/download/server.zip")}}})}}
                .dump());
        server.serve(
            "/code/owner/foundry-vtt-mcp/archive/refs/tags/v1.4.0.tar.gz",
            make_tar_gz({TarEntry::directory("foundry-vtt-mcp-1.4.0/"),
                         TarEntry::file("foundry-vtt-mcp-1.4.0/package.json", "{}"),
                         TarEntry::file("foundry-vtt-mcp-1.4.0/shared/package.json", "{}")}));
        const fs::path npm_bin = home.bin().parent_path() / "lib/node_modules/npm/bin";
        write_file(npm_bin / "npx-cli.js", "// npx\n");
        write_file(npm_bin / "npm-cli.js", "// npm\n");
        // Each step ends in exec, so that a stop leaves no orphan of the script behind: an
        // init that does not reap orphans would keep them in the group that the stop waits on.
        home.fake_program(
            "node",
            fmt::format("case \"$1 $2\" in\n"
                        "*/npm-cli.js\\ ci)\n"
                        "  mkdir -p node_modules/typescript/lib node_modules/@foundry-mcp\n"
                        "  echo tsc > node_modules/typescript/lib/tsc.js\n"
                        "  exec ln -s ../../shared node_modules/@foundry-mcp/shared ;;\n"
                        "*/npm-cli.js\\ run)\n"
                        "  mkdir -p packages/mcp-server/dist && cd packages/mcp-server/dist\n"
                        "  exec head -c {} /dev/zero > backend.bundle.cjs ;;\n"
                        "esac\n",
                        kBundleBytes));
        config = {"--config", "github_api_base=" + server.url(),
                  "--config", "github_base=" + server.url("/code"),
                  "--config", "foundry_mcp_owner=owner"};
    }
    static std::string foundry_script() {
        return "main();\n//" + std::string(kServerScriptBytes, 'i');
    }
    /// The server counts as installed (its script with the bundle beside it) only when both
    /// are whole, and every file of the release with them. Until the bundle stands beside the
    /// script, the release's files are what the unpacking left, as after a kill.
    void expect_no_partial_server(const char* name) const {
        if (!fs::exists(script_dir / "backend.bundle.cjs")) return;
        for (const fs::path& rel : files_under_real_names(script_dir)) {
            const std::string text = read_file_text(script_dir / rel);
            if (rel == "index.js") {
                EXPECT_TRUE(text == foundry_script())
                    << name << ": index.js has " << text.size() << " bytes";
            } else if (rel == "backend.bundle.cjs") {
                EXPECT_EQ(text.size(), kBundleBytes) << name << ": the bundle is not whole";
            } else if (rel.string().starts_with("lib/pkg/")) {
                EXPECT_EQ(text, package_text(std::stoi(rel.filename().string().substr(1))))
                    << name << ": " << rel;
            }
        }
    }
    void expect_installed_server(const char* name, const testing::InvokeResult& result) const {
        EXPECT_EQ(result.payload(),
                  "[" + to_compact(Json((script_dir / "index.js").string())) + ",\"1.4.0\"]")
            << name;
        EXPECT_EQ(files_under_real_names(script_dir).size(), static_cast<size_t>(kServerFiles) + 2)
            << name;
        EXPECT_TRUE(fs::exists(script_dir / "backend.bundle.cjs")) << name;
        expect_no_partial_server(name);
        EXPECT_EQ(temporary_names(app), std::vector<fs::path>{}) << name;
        EXPECT_NE(read_file_text(app / "tavrin-settings.json").find("\"version\": \"1.4.0\""),
                  std::string::npos)
            << name;
    }

    /// The node runtime under its real name is either not usable or whole.
    void expect_no_partial_runtime(const char* name) const {
        const fs::path node = app / "runtime/node";
        for (const fs::path& rel : files_under_real_names(node)) {
            if (rel.string().starts_with("lib/pkg/")) {
                const int index = std::stoi(rel.filename().string().substr(1));
                EXPECT_EQ(read_file_text(node / rel), package_text(index)) << name << ": " << rel;
            }
        }
        if (node_runtime_usable(node)) {
            EXPECT_TRUE(fs::exists(node / package_file(node_files - 1)))
                << name << ": a usable runtime is whole";
        }
    }
    void expect_whole_runtime(const char* name) const {
        const fs::path node = app / "runtime/node";
        EXPECT_TRUE(node_runtime_usable(node)) << name;
        EXPECT_EQ(fs::file_size(node / "bin/node"), 2'000'001u) << name;
        for (int i = 0; i < node_files; ++i) {
            if (read_file_text(node / package_file(i)) != package_text(i)) {
                ADD_FAILURE() << name << ": " << package_file(i) << " is not whole";
                break;
            }
        }
        EXPECT_EQ(temporary_names(app / "runtime"), std::vector<fs::path>{}) << name;
    }
    /// uv under its real name is whole and executable, or not there.
    void expect_no_partial_uv(const char* name) const {
        const fs::path uv = app / "runtime/uv/uv";
        if (!fs::exists(uv)) return;
        EXPECT_EQ(fs::file_size(uv), uv_program().size()) << name;
        EXPECT_EQ(mode_of(uv), 0755u) << name;
    }
    /// Every migrated file under its real name is a whole copy of its legacy file.
    void expect_whole_copies(const char* name) const {
        for (const char* folder : {"runtime", "bin", "tools"}) {
            for (const fs::path& rel : files_under_real_names(app / folder)) {
                const fs::path source = legacy / folder / rel;
                ASSERT_EQ(fs::file_size(app / folder / rel), fs::file_size(source)) << name << ": " << rel;
                if (fs::file_size(source) < 4096) {
                    EXPECT_EQ(read_file_text(app / folder / rel), read_file_text(source)) << name << ": " << rel;
                }
            }
        }
    }
    void expect_finished_migration(const char* name) const {
        for (const char* folder : {"runtime", "bin", "tools"}) {
            EXPECT_EQ(files_under_real_names(app / folder).size(),
                      files_under_real_names(legacy / folder).size())
                << name << ": " << folder;
        }
        expect_whole_copies(name);
        EXPECT_EQ(temporary_names(app), std::vector<fs::path>{}) << name;
        EXPECT_FALSE(fs::exists(app / ".legacy-migration-unfinished")) << name;
        EXPECT_NE(read_file_text(app / "tavrin-settings.json").find("\"notion\": true"),
                  std::string::npos)
            << name;
    }
};

enum class Work { Node, Uv, Migration };

TEST(InterruptedWork, AKillAtAnyPointLeavesNothingHalfWrittenAndTheNextRunFinishes) {
    struct Case {
        const char* name;
        Work work;
        std::function<bool(const Scene&)> kill_when;
    };
    const Case cases[] = {
        {"node: first file unpacked", Work::Node,
         [](const Scene& s) { return written(s.app / "runtime", "bin/node"); }},
        {"node: npm unpacked, packages under way", Work::Node,
         [](const Scene& s) { return written(s.app / "runtime", package_file(200)); }},
        {"node: near the end", Work::Node,
         [](const Scene& s) { return written(s.app / "runtime", package_file(2900)); }},
        {"uv: while it is written", Work::Uv,
         [](const Scene& s) { return written(s.app / "runtime/uv", "uv"); }},
        {"migration: while the big node is copied", Work::Migration,
         [](const Scene& s) { return being_written(s.app / "runtime/node/bin", "node"); }},
        {"migration: runtime packages under way", Work::Migration,
         [](const Scene& s) { return fs::exists(s.app / "runtime/node" / package_file(300)); }},
        {"migration: bin copied", Work::Migration,
         [](const Scene& s) { return fs::exists(s.app / "bin/nlm"); }},
    };
    for (const Case& c : cases) {
        Scene s;
        std::vector<std::string> args;
        switch (c.work) {
            case Work::Node:
                s.serve_node();
                args = {"install_dependencies", R"({"installNotebooklm":false})"};
                break;
            case Work::Uv:
                testing::write_usable_runtime(s.app / "runtime/node");
                s.serve_uv();
                args = {"install_dependencies", R"({"installNotebooklm":true})"};
                break;
            case Work::Migration:
                s.lay_out_legacy();
                args = {"--setup", "detect_platform"};
                break;
        }
        std::vector<std::string> full = s.config;
        full.insert(full.end(), args.begin(), args.end());

        auto running = testing::start_invoke(full);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool killed = false;
        while (std::chrono::steady_clock::now() < give_up) {
            if (c.kill_when(s)) {
                killed = ::kill(running->pid(), SIGKILL) == 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        auto ended = running->wait(std::chrono::seconds(10));
        ASSERT_TRUE(ended) << c.name;
        if (!killed) {
            ADD_FAILURE() << c.name << ": the point was never reached";
            continue;
        }

        switch (c.work) {
            case Work::Node: s.expect_no_partial_runtime(c.name); break;
            case Work::Uv: s.expect_no_partial_uv(c.name); break;
            case Work::Migration: s.expect_whole_copies(c.name); break;
        }

        testing::InvokeResult again = testing::run_invoke(full);
        if (again.exit_code != 0) {
            ADD_FAILURE() << c.name << ": the next run failed: " << again.stdout_text;
            continue;
        }
        switch (c.work) {
            case Work::Node:
                EXPECT_NE(again.payload().find("\"node_ready\":true"), std::string::npos) << c.name;
                s.expect_whole_runtime(c.name);
                break;
            case Work::Uv:
                EXPECT_NE(again.payload().find("\"notebooklm_ready\":true"), std::string::npos)
                    << c.name << again.payload();
                ASSERT_TRUE(fs::exists(s.app / "runtime/uv/uv")) << c.name;
                s.expect_no_partial_uv(c.name);
                EXPECT_EQ(temporary_names(s.app / "runtime"), std::vector<fs::path>{}) << c.name;
                break;
            case Work::Migration: s.expect_finished_migration(c.name); break;
        }
    }
}

/// Takes the temporary files that a stopped run left ten minutes back in time: a write of
/// the same file takes away only such stale ones, since a fresh one may be another run's
/// write in progress.
void age_temporaries(const fs::path& root) {
    for (const fs::path& path : temporary_names(root)) {
        std::error_code ignored;
        fs::last_write_time(path, fs::file_time_type::clock::now() - 11min, ignored);
    }
}

/// One kind of work that a stop signal interrupts, and what must hold after it.
struct StoppedWork {
    const char* name;
    /// Lays out the scene; answers the arguments of tavrin-invoke.
    std::function<std::vector<std::string>(Scene&)> lay_out;
    /// The command's first log line, written once tavrin-invoke takes stop signals.
    const char* first_line;
    /// Whether the work has left a trace on disk yet.
    std::function<bool(const Scene&)> begun;
    /// Right after the stop: nothing under a real name passes for whole unless it is.
    std::function<void(Scene&, const char*)> expect_after_stop;
    /// After the next run, which answered `result`: the work is done and whole.
    std::function<void(const Scene&, const testing::InvokeResult&, const char*)> expect_done;
};

/// Where a stop lands: once `when` holds, and `after` later.
struct StopPoint {
    std::string name;
    int signal;
    std::function<bool(const Scene&)> when;
    std::chrono::microseconds after{0};
};

enum class Landed { Before, MidWay, Finished, Failed };

bool first_line_logged(const Scene& s, const char* line) {
    return read_file_text(s.home.log_file()).find(line) != std::string::npos;
}

/// Runs the work, sends the stop at the point, checks what it left, runs the work again and
/// checks that it is done; answers where the stop landed.
Landed stop_at(const StoppedWork& work, const StopPoint& point) {
    const char* name = point.name.c_str();
    Scene s;
    const std::vector<std::string> args = work.lay_out(s);
    auto running = testing::start_invoke(args);
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    std::optional<testing::InvokeResult> ended;
    bool reached = false;
    while (!reached && std::chrono::steady_clock::now() < give_up) {
        if ((reached = point.when(s))) {
            if (point.after.count() > 0) std::this_thread::sleep_for(point.after);
            ::kill(running->pid(), point.signal);
            break;
        }
        // A run may pass the point and finish between two looks.
        if ((ended = running->wait(0ms))) reached = point.when(s);
        if (ended) break;
        std::this_thread::sleep_for(200us);
    }
    if (!ended) ended = running->wait(20s);
    if (!ended) {
        ADD_FAILURE() << name << ": tavrin-invoke did not end";
        return Landed::Failed;
    }
    if (!reached) {
        ADD_FAILURE() << name << ": the point was never reached";
        return Landed::Failed;
    }
    Landed landed = Landed::Finished;
    if (ended->exit_code == 128 + point.signal) {
        EXPECT_EQ(ended->stdout_text, "") << name << ": a stopped run answers nothing";
        landed = work.begun(s) ? Landed::MidWay : Landed::Before;
    } else {
        EXPECT_EQ(ended->exit_code, 0) << name << ": " << ended->stdout_text << ended->stderr_text;
        EXPECT_TRUE(ended->stdout_text.starts_with("ok ")) << name << ": " << ended->stdout_text;
    }
    work.expect_after_stop(s, name);

    age_temporaries(s.home.path());
    testing::InvokeResult again = testing::run_invoke(args);
    if (again.exit_code != 0) {
        ADD_FAILURE() << name << ": the next run failed: " << again.stdout_text;
        return Landed::Failed;
    }
    work.expect_done(s, again, name);
    return landed;
}

/// How long the work runs from its first log line to its end, uninterrupted.
std::chrono::microseconds work_span_once(const StoppedWork& work) {
    Scene s;
    auto running = testing::start_invoke(work.lay_out(s));
    std::optional<std::chrono::steady_clock::time_point> begun;
    std::optional<testing::InvokeResult> ended;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!ended && std::chrono::steady_clock::now() < give_up) {
        if (!begun && first_line_logged(s, work.first_line))
            begun = std::chrono::steady_clock::now();
        ended = running->wait(0ms);
        std::this_thread::sleep_for(200us);
    }
    const auto end = std::chrono::steady_clock::now();
    EXPECT_TRUE(begun && ended && ended->exit_code == 0) << work.name;
    if (!begun) return {};
    return std::chrono::duration_cast<std::chrono::microseconds>(end - *begun);
}

/// The shortest of three runs: a run slower than that has more of its steps mid-way, and one
/// much faster is rare.
std::chrono::microseconds work_span(const StoppedWork& work) {
    return std::min({work_span_once(work), work_span_once(work), work_span_once(work)});
}

/// The work stopped at each of its chosen points, and then at even steps from its first log
/// line to a little past its end: some stops must land in the middle of it, and none may
/// leave more than a kill would.
void expect_stops_lose_nothing(const StoppedWork& work, std::vector<StopPoint> chosen) {
    constexpr int kSteps = 6;
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    const auto span = work_span(work);
    std::vector<StopPoint> sweep;
    for (int step = 0; step < kSteps; ++step) {
        const auto after = span * step / (kSteps - 2);
        sweep.push_back(
            {fmt::format("{}: {} us after the first log line", work.name, after.count()),
             signals[step % std::size(signals)],
             [&work](const Scene& s) { return first_line_logged(s, work.first_line); }, after});
    }
    std::map<Landed, int> chosen_landed;
    for (const StopPoint& point : chosen) ++chosen_landed[stop_at(work, point)];
    std::map<Landed, int> sweep_landed;
    for (const StopPoint& point : sweep) ++sweep_landed[stop_at(work, point)];
    EXPECT_GT(chosen_landed[Landed::MidWay], 0) << work.name << ": no chosen point was stopped";
    EXPECT_GT(sweep_landed[Landed::MidWay], 0)
        << work.name << ": the sweep stopped nothing mid-way (" << sweep_landed[Landed::Before]
        << " before the work, " << sweep_landed[Landed::Finished] << " after it)";
    std::cout << work.name << ": over " << span.count() / 1000 << " ms the sweep stopped "
              << sweep_landed[Landed::Before] << " before the work, "
              << sweep_landed[Landed::MidWay] << " mid-way, " << sweep_landed[Landed::Finished]
              << " after it; the chosen points " << chosen_landed[Landed::MidWay] << " of "
              << chosen.size() << " mid-way\n";
}

TEST(InterruptedWork, AStopDuringAConfigSaveLeavesTheOldConfigOrTheNew) {
    const StoppedWork work{
        "config save",
        [](Scene& s) {
            s.lay_out_config();
            return std::vector<std::string>{"save_companion_config"};
        },
        "Saving companion MCP configuration",
        [](const Scene& s) {
            return fs::exists(s.app / "tavrin-settings.json") || !temporary_names(s.app).empty() ||
                   !temporary_names(s.claude_dir).empty() || !s.config_backup_names().empty();
        },
        [](Scene& s, const char* name) { s.expect_config_old_or_new(name); },
        [](const Scene& s, const testing::InvokeResult&, const char* name) {
            s.expect_saved_config(name);
        },
    };
    // Each point holds from some instant of the save on, so that a look that comes late
    // still finds it.
    auto backup_made = [](const Scene& s) { return !s.config_backup_names().empty(); };
    expect_stops_lose_nothing(
        work, {
                  {"config save: once the backup's copy has begun", SIGTERM,
                   [=](const Scene& s) {
                       return being_written(s.claude_dir, ".claude_desktop_config.json.backup.") ||
                              backup_made(s);
                   }},
                  {"config save: once the backup is made", SIGINT, backup_made},
                  {"config save: once the new configuration is being written", SIGHUP,
                   [=](const Scene& s) {
                       return backup_made(s) &&
                              (being_written(s.claude_dir, ".claude_desktop_config.json.") ||
                               file_identity(s.claude_config) != s.old_config_identity);
                   }},
              });
}

TEST(InterruptedWork, AStopDuringTheNodeInstallLeavesNoPartialRuntime) {
    const StoppedWork work{
        "node",
        [](Scene& s) {
            s.serve_node(kStopPackageFiles);
            std::vector<std::string> args = s.config;
            args.insert(args.end(), {"install_dependencies", R"({"installNotebooklm":false})"});
            return args;
        },
        "Installing bundled dependencies",
        [](const Scene& s) { return fs::exists(s.app / "runtime"); },
        [](Scene& s, const char* name) { s.expect_no_partial_runtime(name); },
        [](const Scene& s, const testing::InvokeResult& result, const char* name) {
            EXPECT_NE(result.payload().find("\"node_ready\":true"), std::string::npos) << name;
            s.expect_whole_runtime(name);
        },
    };
    expect_stops_lose_nothing(
        work, {
                  {"node: once the first file is unpacked", SIGTERM,
                   [](const Scene& s) { return written(s.app / "runtime", "bin/node"); }},
                  {"node: once half the packages are unpacked", SIGINT,
                   [](const Scene& s) {
                       return written(s.app / "runtime", package_file(kStopPackageFiles / 2));
                   }},
                  {"node: once the runtime is in place", SIGHUP,
                   [](const Scene& s) { return fs::exists(s.app / "runtime/node/bin/node"); }},
              });
}

TEST(InterruptedWork, AStopDuringTheFoundryInstallLeavesNoPartialServer) {
    const StoppedWork work{
        "foundry",
        [](Scene& s) {
            s.serve_foundry();
            std::vector<std::string> args = s.config;
            args.push_back("install_foundry_mcp");
            return args;
        },
        "Fetching latest Foundry MCP server release from GitHub",
        [](const Scene& s) { return fs::exists(s.foundry_dir); },
        [](Scene& s, const char* name) {
            s.expect_no_partial_server(name);
            s.settings_after_stop = read_file_text(s.app / "tavrin-settings.json");
        },
        [](const Scene& s, const testing::InvokeResult& result, const char* name) {
            s.expect_installed_server(name, result);
            EXPECT_TRUE(s.settings_after_stop.empty() ||
                        s.settings_after_stop == read_file_text(s.app / "tavrin-settings.json"))
                << name;
        },
    };
    expect_stops_lose_nothing(
        work,
        {
            {"foundry: once the script is being unpacked", SIGTERM,
             [](const Scene& s) { return being_written(s.script_dir, "index.js"); }},
            {"foundry: once half the release is unpacked", SIGHUP,
             [](const Scene& s) {
                 return fs::exists(s.script_dir / package_file(kServerFiles / 2));
             }},
            {"foundry: once the build has begun", SIGINT,
             [](const Scene& s) {
                 return fs::exists(s.foundry_dir / "build-src-1.4.0/node_modules");
             }},
            {"foundry: once the bundle is being copied beside the script", SIGTERM,
             [](const Scene& s) { return being_written(s.script_dir, "backend.bundle.cjs"); }},
        });
}

// What a kill during the migration's save of the settings leaves: the marker, every file
// copied, and the settings' temporary file. The next start finishes and leaves no temporary
// file behind.
TEST(InterruptedWork, AMigrationKilledWhileSavingItsSettingsIsFinished) {
    Scene s;
    s.lay_out_legacy();
    fs::create_directories(s.app);
    for (const char* folder : {"runtime", "bin", "tools"}) {
        fs::copy(s.legacy / folder, s.app / folder, fs::copy_options::recursive);
    }
    write_file(s.app / ".legacy-migration-unfinished", "");
    write_file(s.app / ".tavrin-settings.json.0123456789abcdef.tmp", "{\"compan");

    testing::InvokeResult again = testing::run_invoke({"--setup", "detect_platform"});
    ASSERT_EQ(again.exit_code, 0) << again.stdout_text;
    s.expect_finished_migration("settings cut short");
}

/// True when process `pid` waits for a file lock that another process holds.
bool waits_for_lock(int pid) {
    std::istringstream locks(read_file_text("/proc/locks"));
    const std::string id = " " + std::to_string(pid) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find(" -> ") != std::string::npos && line.find(id) != std::string::npos) {
            return true;
        }
    }
    return false;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Two starts at once with legacy app data to migrate: the second waits for the first's
// migration and then finds it finished, or finishes it when the first was killed. Whichever
// start is killed, and when, nothing stands half-written under a real name, and the next
// start brings over every file and the settings.
TEST(InterruptedWork, TwoStartsMigrateOneAtATimeAndAKillOfEitherLosesNothing) {
    enum class Then { BothGoOn, KillFirst, KillSecond, KillFirstThenSecond };
    struct Case {
        const char* name;
        Then then;
        size_t migrations;  // the starts that ran a migration, the last start's included
    };
    const Case cases[] = {
        {"both go on", Then::BothGoOn, 1},
        {"the first is killed while the second waits", Then::KillFirst, 2},
        {"the second is killed while it waits", Then::KillSecond, 1},
        {"the first is killed, then the second while it copies", Then::KillFirstThenSecond, 3},
    };
    const std::vector<std::string> args = {"--setup", "detect_platform"};
    const std::string migrating = "[INFO] Migrating legacy app data from ";
    constexpr auto kLimit = std::chrono::seconds(60);
    for (const Case& c : cases) {
        Scene s;
        s.lay_out_legacy();
        auto first = testing::start_invoke(args);
        // The first start is held in the middle of its copy of the big file.
        ASSERT_TRUE(testing::within(kLimit, [&] {
            return being_written(s.app / "runtime/node/bin", "node");
        })) << c.name;
        ASSERT_EQ(::kill(first->pid(), SIGSTOP), 0);
        auto second = testing::start_invoke(args);
        EXPECT_TRUE(testing::within(kLimit, [&] { return waits_for_lock(second->pid()); }))
            << c.name << ": the second start does not wait for the first";

        std::optional<testing::InvokeResult> survivor;
        switch (c.then) {
            case Then::BothGoOn: {
                ::kill(first->pid(), SIGCONT);
                auto first_end = first->wait(kLimit);
                ASSERT_TRUE(first_end) << c.name;
                EXPECT_EQ(first_end->exit_code, 0) << c.name << ": " << first_end->stdout_text;
                survivor = second->wait(kLimit);
                break;
            }
            case Then::KillFirst:
                ::kill(first->pid(), SIGKILL);
                ASSERT_TRUE(first->wait(kLimit)) << c.name;
                survivor = second->wait(kLimit);
                break;
            case Then::KillSecond:
                ::kill(second->pid(), SIGKILL);
                ASSERT_TRUE(second->wait(kLimit)) << c.name;
                ::kill(first->pid(), SIGCONT);
                survivor = first->wait(kLimit);
                break;
            case Then::KillFirstThenSecond:
                ::kill(first->pid(), SIGKILL);
                ASSERT_TRUE(first->wait(kLimit)) << c.name;
                // The second start takes the first's leftovers away, logs its migration and
                // copies the big file again, which the first never finished.
                EXPECT_TRUE(testing::within(kLimit, [&] {
                    return count_of(read_file_text(s.home.log_file()), migrating) == 2 &&
                           being_written(s.app / "runtime/node/bin", "node");
                })) << c.name;
                ::kill(second->pid(), SIGKILL);
                ASSERT_TRUE(second->wait(kLimit)) << c.name;
                s.expect_whole_copies(c.name);
                EXPECT_TRUE(fs::is_regular_file(s.app / ".legacy-migration-unfinished"))
                    << c.name << ": the migration is still marked unfinished";
                break;
        }
        if (survivor) {
            EXPECT_EQ(survivor->exit_code, 0) << c.name << ": " << survivor->stdout_text;
            s.expect_finished_migration(c.name);
        }
        testing::InvokeResult next = testing::run_invoke(args);
        EXPECT_EQ(next.exit_code, 0) << c.name << ": " << next.stdout_text;
        s.expect_finished_migration(c.name);
        EXPECT_EQ(count_of(read_file_text(s.home.log_file()), migrating), c.migrations)
            << c.name << ": a start that finds the migration finished does not migrate";
    }
}

// A migration that fails while a second start waits for it: the first answers the error, and
// the second finds the migration over and goes on without migrating.
TEST(InterruptedWork, AStartThatWaitsForAFailingMigrationGoesOn) {
    Scene s;
    s.lay_out_legacy();
    ASSERT_EQ(::mkfifo((s.legacy / "bin/fifo").c_str(), 0644), 0);
    const std::vector<std::string> args = {"--setup", "detect_platform"};
    constexpr auto kLimit = std::chrono::seconds(60);
    auto first = testing::start_invoke(args);
    // The first start is held in the middle of its copy of runtime, before it meets the FIFO.
    ASSERT_TRUE(testing::within(kLimit, [&] {
        return being_written(s.app / "runtime/node/bin", "node");
    }));
    ASSERT_EQ(::kill(first->pid(), SIGSTOP), 0);
    auto second = testing::start_invoke(args);
    EXPECT_TRUE(testing::within(kLimit, [&] { return waits_for_lock(second->pid()); }))
        << "the second start does not wait for the first";
    ::kill(first->pid(), SIGCONT);

    auto first_end = first->wait(kLimit);
    ASSERT_TRUE(first_end);
    EXPECT_EQ(first_end->exit_code, 1);
    EXPECT_EQ(first_end->payload(),
              "\"Failed to setup app: Not a regular file: " + (s.legacy / "bin/fifo").string() +
                  "\"");
    auto second_end = second->wait(kLimit);
    ASSERT_TRUE(second_end);
    EXPECT_EQ(second_end->exit_code, 0) << second_end->stdout_text;
    EXPECT_EQ(count_of(read_file_text(s.home.log_file()), "Migrating legacy app data"), 1u)
        << "the second start does not migrate";
    EXPECT_FALSE(fs::exists(s.app / ".legacy-migration-unfinished"));
    EXPECT_FALSE(fs::exists(s.app / "tavrin-settings.json"));
}

}  // namespace
}  // namespace tavrin
