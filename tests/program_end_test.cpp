// However the program ends, nothing that it started and waits on outlives it: each kind of
// child, ended through tavrin-invoke by a stop signal or by a kill by the program's name.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/archive_builder.hpp"
#include "support/http_server.hpp"
#include "support/json.hpp"
#include "support/test_env.hpp"
#include "support/zip_fixture.hpp"

namespace tavrin::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kQuorvelUrl = "https://mcp.quorvelhq.ai/mcp";
constexpr const char* kNotionUrl = "https://mcp.notion.com/mcp";

// Where a kind's fake lives: a home, the release service of the Foundry build, and the
// file that the fake writes its process id to.
struct World {
    TempHome home;
    FixtureServer server;
    fs::path pid_file = home.path().parent_path() / "pid";

    // node on PATH with npm's scripts beside it, as an installed Node.js has them; any
    // script it runs (npx's sign-in client, npm) is `body`.
    void fake_node(const std::string& body) const {
        const fs::path npm_bin = home.bin().parent_path() / "lib/node_modules/npm/bin";
        write_file(npm_bin / "npx-cli.js", "// npx\n");
        write_file(npm_bin / "npm-cli.js", "// npm\n");
        home.fake_program("node", body);
    }
};

// How a kind of child is reached: sets up its fake running `body` and answers the
// tavrin-invoke arguments that start it.
using StartChild = std::function<std::vector<std::string>(World&, const std::string& body)>;

std::vector<std::string> sign_in(World& world, const std::string& body, const char* command) {
    world.fake_node(body);
    return {command};
}

std::vector<std::string> uv_install(World& world, const std::string& body) {
    write_usable_runtime(world.home.app_data() / "runtime/node");
    world.home.fake_program("uv", body);
    return {"install_dependencies", R"({"installNotebooklm":true})"};
}

std::vector<std::string> nlm_login(World& world, const std::string& body) {
    // The check answers "not signed in" at once; the login waits for the browser.
    world.home.fake_program("nlm", "[ \"$2\" = --check ] && exit 1\n" + body);
    return {"run_notebooklm_login"};
}

std::vector<std::string> foundry_build(World& world, const std::string& body) {
    // A release without the backend bundle, so that the server is built from its source.
    const std::string zip = make_zip({{.name = "standalone-mcp-server/", .method = 0},
                                      {.name = "standalone-mcp-server/index.js", .content = "x"}});
    world.server.serve("/download/server.zip", zip);
    world.server.serve("/repos/owner/foundry-vtt-mcp/releases/latest",
                       Json{{"tag_name", "v1.4.0"},
                            {"assets", Json::array({{{"name", "foundry-mcp-server-v1.4.0.zip"},
                                                     {"browser_download_url",
                                                      world.server.url("/download/server.zip")}}})}}
                           .dump());
    world.server.serve("/code/owner/foundry-vtt-mcp/archive/refs/tags/v1.4.0.tar.gz",
                       make_tar_gz({TarEntry::directory("foundry-vtt-mcp-1.4.0/"),
                                    TarEntry::file("foundry-vtt-mcp-1.4.0/package.json", "{}")}));
    world.fake_node(body);
    return {"--config", "github_api_base=" + world.server.url(), "--config",
            "github_base=" + world.server.url("/code"), "--config", "foundry_mcp_owner=owner",
            "install_foundry_mcp"};
}

std::string proc_text(int pid, const char* name) {
    return read_file_text(fs::path("/proc") / std::to_string(pid) / name);
}

// `pid` and every process below it.
std::vector<int> process_tree(int pid) {
    std::multimap<int, int> children;
    for (const ProcessEntry& process : list_processes()) children.emplace(process.parent, process.pid);
    std::vector<int> tree = {pid};
    for (size_t at = 0; at < tree.size(); ++at) {
        auto [first, last] = children.equal_range(tree[at]);
        for (auto it = first; it != last; ++it) tree.push_back(it->second);
    }
    return tree;
}

// What `killall -9 tavrin-invoke` and `pkill -9 -f tavrin-invoke` would end of this run:
// every process from the program down whose command name or command line names the program.
// Kills those and answers their ids.
std::vector<int> kill_by_program_name(int program) {
    std::vector<int> named;
    for (int pid : process_tree(program)) {
        if (proc_text(pid, "comm") == "tavrin-invoke\n" ||
            proc_text(pid, "cmdline").find("tavrin-invoke") != std::string::npos) {
            named.push_back(pid);
        }
    }
    for (int pid : named) ::kill(pid, SIGKILL);
    return named;
}

TEST(ProgramEnd, EveryKindOfChildEndsWithTheProgramHoweverItEnds) {
    auto quorvel = [](World& w, const std::string& b) { return sign_in(w, b, "run_quorvel_oauth"); };
    auto notion = [](World& w, const std::string& b) { return sign_in(w, b, "run_notion_oauth"); };
    struct Case {
        const char* name;
        StartChild start;
        int signal;  // SIGKILL: by the program's name, as killall and pkill -f send it
        bool ignores_term;
        const char* signed_in_url = nullptr;  // a sign-in, whose stop is logged
    };
    const Case cases[] = {
        {"sign-in, SIGTERM", quorvel, SIGTERM, false, kQuorvelUrl},
        {"sign-in, SIGINT", notion, SIGINT, false, kNotionUrl},
        {"sign-in, SIGHUP", quorvel, SIGHUP, false, kQuorvelUrl},
        {"sign-in ignoring SIGTERM, SIGTERM", quorvel, SIGTERM, true, kQuorvelUrl},
        {"sign-in, SIGKILL", notion, SIGKILL, false},
        {"sign-in ignoring SIGTERM, SIGKILL", quorvel, SIGKILL, true},
        {"uv, SIGTERM", uv_install, SIGTERM, false},
        {"uv, SIGKILL", uv_install, SIGKILL, false},
        {"uv ignoring SIGTERM, SIGKILL", uv_install, SIGKILL, true},
        {"nlm login, SIGHUP", nlm_login, SIGHUP, false},
        {"nlm login, SIGKILL", nlm_login, SIGKILL, false},
        {"npm, SIGINT", foundry_build, SIGINT, false},
        {"npm ignoring SIGTERM, SIGTERM", foundry_build, SIGTERM, true},
        {"npm, SIGKILL", foundry_build, SIGKILL, false},
    };
    for (const Case& c : cases) {
        World world;
        const std::vector<std::string> args =
            c.start(world, endless_child(world.pid_file, c.ignores_term));
        auto running = start_invoke(args);
        ASSERT_TRUE(within(20s, [&] { return fs::exists(world.pid_file); })) << c.name;
        const int group = read_pid(world.pid_file);
        ASSERT_GT(group, 0) << c.name;
        ASSERT_TRUE(within(5s, [&] { return running_in_group(group).size() >= 3; }))
            << c.name << ": the child, its shell and the grandchild";

        if (c.signal == SIGKILL) {
            EXPECT_EQ(kill_by_program_name(running->pid()), std::vector<int>{running->pid()})
                << c.name << ": only the program carries its name";
        } else {
            ::kill(running->pid(), c.signal);
        }
        auto result = running->wait(10s);
        ASSERT_TRUE(result) << c.name << ": tavrin-invoke did not end";
        EXPECT_EQ(result->exit_code, c.signal == SIGKILL ? -1 : 128 + c.signal) << c.name;
        EXPECT_EQ(result->stdout_text, "") << c.name;
        EXPECT_TRUE(within(5s, [&] { return running_in_group(group).empty(); })) << c.name;
        if (c.signed_in_url != nullptr) {
            EXPECT_NE(read_file_text(world.home.log_file())
                          .find(std::string("[INFO] Stopped an unfinished sign-in for ") +
                                c.signed_in_url + "\n"),
                      std::string::npos)
                << c.name;
        } else {
            EXPECT_EQ(read_file_text(world.home.log_file()).find("Stopped an unfinished sign-in"),
                      std::string::npos)
                << c.name;
        }
        ::kill(-group, SIGKILL);
    }
}

// The program ended at the worst instant: right after a child has run exec, about when the
// spawn returns to the program. A hundred rounds of stop signals and SIGKILL; in every one
// the child's whole group ends, and a stop logs the sign-in it stopped.
TEST(ProgramEnd, AChildJustStartedEndsWithTheProgram) {
    const int signals[] = {SIGTERM, SIGKILL, SIGINT, SIGKILL, SIGHUP, SIGKILL};
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int signal = signals[round % std::size(signals)];
        World world;
        const std::vector<std::string> args =
            sign_in(world, endless_child(world.pid_file, false), "run_quorvel_oauth");
        const std::string client = (world.home.bin() / "node").string();
        auto running = start_invoke(args);
        // The client is the program's child that runs the fake node, once it has run exec.
        int child = 0;
        ASSERT_TRUE(within(20s, [&] {
            for (const ProcessEntry& process : list_processes()) {
                if (process.parent == running->pid() &&
                    proc_text(process.pid, "cmdline").find(client) != std::string::npos) {
                    child = process.pid;
                    return true;
                }
            }
            return false;
        }));
        // Now, or a moment later: the spawn returns to the program about now.
        if (round % 3 != 0) std::this_thread::sleep_for(std::chrono::microseconds(500 * (round % 3)));
        ::kill(running->pid(), signal);
        auto result = running->wait(20s);
        ASSERT_TRUE(result) << "tavrin-invoke did not end";
        EXPECT_EQ(result->exit_code, signal == SIGKILL ? -1 : 128 + signal);
        EXPECT_TRUE(within(10s, [&] { return running_in_group(child).empty(); }))
            << "the client's group outlived the program";
        if (signal != SIGKILL) {
            EXPECT_NE(read_file_text(world.home.log_file())
                          .find(std::string("[INFO] Stopped an unfinished sign-in for ") +
                                kQuorvelUrl + "\n"),
                      std::string::npos)
                << read_file_text(world.home.log_file()) << result->stderr_text;
        }
        ::kill(-child, SIGKILL);
    }
}

// The program's watcher, a child of the program with a name of its own; 0 when there is none.
int watcher_of(int program) {
    for (const ProcessEntry& process : list_processes()) {
        if (process.parent == program && process.state != 'Z' &&
            proc_text(process.pid, "comm") == "tavrin-watcher\n") {
            return process.pid;
        }
    }
    return 0;
}

// A watcher killed while a sign-in runs is replaced, and the new one is handed the sign-in's
// client: once the program is killed too, nothing of the client's group is left.
TEST(ProgramEnd, AWatcherKilledDuringASignInIsReplacedAndEndsTheClient) {
    World world;
    auto running = start_invoke(
        sign_in(world, endless_child(world.pid_file, false), "run_quorvel_oauth"));
    ASSERT_TRUE(within(20s, [&] { return fs::exists(world.pid_file); }));
    const int group = read_pid(world.pid_file);
    ASSERT_GT(group, 0);
    ASSERT_TRUE(within(5s, [&] { return running_in_group(group).size() >= 3; }))
        << "the client, its shell and the grandchild";
    const int first = watcher_of(running->pid());
    ASSERT_GT(first, 0);

    ::kill(first, SIGKILL);
    int second = 0;
    ASSERT_TRUE(within(5s, [&] {
        second = watcher_of(running->pid());
        return second != 0 && second != first;
    })) << "no new watcher";
    EXPECT_FALSE(fs::exists(fs::path("/proc") / std::to_string(first))) << "the old one is reaped";
    // The program logs the replacement once it has handed the client to the new watcher,
    // a moment after that watcher shows its name; the kill below waits for it.
    const std::string replaced =
        fmt::format("[WARN] The child watcher (process {}) was ended by signal 9; a new one "
                    "(process {}) watches the owned children still running (1)\n",
                    first, second);
    EXPECT_TRUE(within(5s, [&] {
        return read_file_text(world.home.log_file()).find(replaced) != std::string::npos;
    })) << read_file_text(world.home.log_file());

    ::kill(running->pid(), SIGKILL);
    ASSERT_TRUE(running->wait(10s));
    EXPECT_TRUE(within(10s, [&] { return running_in_group(group).empty(); }))
        << "the client's group outlived the program";
    ::kill(-group, SIGKILL);
}

}  // namespace
}  // namespace tavrin::testing
