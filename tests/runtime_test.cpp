/*
 * Tests the dependency layer: how node, uv, nlm and notebooklm-mcp are found (private app-data
 * folders before PATH), how the combined dependency status is built and answered as JSON, and how
 * the Node.js runtime is downloaded, digest-checked, unpacked and verified. Each test runs in a
 * TempHome, so app-data and the fake bin folder belong to that test, and several tests also
 * rewrite PATH or the working folder. The install fixture points the app's config at a local
 * FixtureServer and replaces xattr with a script that records its arguments. With that in place
 * the whole download, extract and verify path runs without the network.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "deps/runtime.hpp"
#include "shell/headless/headless_app.hpp"
#include "support/archive_builder.hpp"
#include "support/digest.hpp"
#include "support/http_server.hpp"
#include "support/json.hpp"
#include "support/process.hpp"
#include "support/test_env.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::FixtureServer;
using testing::LogCapture;
using testing::read_file_text;
using testing::TarEntry;
using testing::TempHome;
using testing::write_file;

// Every Node archive fixture puts its entries under this one top folder. extract_node_archive is
// given the same name to strip, so the entries land directly under the target.
const std::string kTop = "node-v22.15.0-darwin-x64";

// Keeps only the permission bits (the 07777 mask drops the file-type bits), so results compare
// directly with 0755 or 0644. A failed stat is reported as a test failure, and the zeroed struct
// then gives 0.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A runtime folder whose node is `node_size` bytes, with npm's scripts beside it or not.
void lay_out_runtime(const fs::path& dir, size_t node_size, bool with_npx = true) {
    // node_binary_usable needs more than 1,000,000 bytes. A node_size of 1'000'000 therefore gives
    // a runtime that is passed over, and 1'000'001 gives one that is taken.
    write_file(dir / "bin/node", std::string(node_size, 'n'));
    if (with_npx) write_file(dir / "lib/node_modules/npm/bin/npx-cli.js", "// npx");
}

// The bound is strict: exactly 1,000,000 bytes fails and one more byte passes. A link counts by
// the size of the file it points to, and a missing file gives false rather than an error.
TEST(NodeBinaryUsable, OnlyAboveOneMillionBytes) {
    TempHome home;
    write_file(home.path() / "exact", std::string(1'000'000, 'x'));
    write_file(home.path() / "bigger", std::string(1'000'001, 'x'));
    fs::create_symlink(home.path() / "bigger", home.path() / "link");
    EXPECT_FALSE(node_binary_usable(home.path() / "exact"));
    EXPECT_TRUE(node_binary_usable(home.path() / "bigger"));
    EXPECT_TRUE(node_binary_usable(home.path() / "link"));
    EXPECT_FALSE(node_binary_usable(home.path() / "missing"));
}

TEST(FindInPath, TakesTheFirstExistingCandidate) {
    TempHome home;
    write_file(home.path() / "a/tool", "not executable, still found");
    write_file(home.path() / "b/tool", "");
    write_file(home.path() / "work/tool", "");
    std::string a = (home.path() / "a").string();
    std::string b = (home.path() / "b").string();

    // The missing first folder is skipped. a/tool is taken over b/tool even though it is not
    // executable, so only whether the file exists is checked.
    setenv("PATH", ("/nonexistent:" + a + ":" + b).c_str(), 1);
    EXPECT_EQ(find_in_path("tool"), home.path() / "a/tool");
    EXPECT_EQ(find_in_path("absent"), std::nullopt);

    // An empty piece is the working folder, named by the bare name.
    fs::path old_cwd = fs::current_path();
    fs::current_path(home.path() / "work");
    // The '::' makes an empty piece between /nonexistent and b. Since work/tool exists, that piece
    // wins over b/tool, and the answer is the relative path tool rather than an absolute one.
    setenv("PATH", ("/nonexistent::" + b).c_str(), 1);
    auto bare = find_in_path("tool");
    fs::current_path(old_cwd);
    EXPECT_EQ(bare, fs::path("tool"));

    // With PATH unset there is nothing to search, and the answer is nullopt rather than an error.
    unsetenv("PATH");
    EXPECT_EQ(find_in_path("tool"), std::nullopt);
}

TEST(FindNode, PrivateRuntimeFirstThenAPathNodeWithNpmBesideIt) {
    TempHome home;
    HeadlessApp app;
    fs::path runtime = home.app_data() / "runtime/node";
    fs::path prefix = home.path() / "opt/x";
    write_file(prefix / "bin/node", "#!/bin/sh\n");
    write_file(prefix / "lib/node_modules/npm/bin/npx-cli.js", "// npx");
    // The npm folder reached through a link: find_node returns its canonical path.
    write_file(home.path() / "real-npm/bin/npx-cli.js", "// npx");
    fs::path linked = home.path() / "opt/y";
    write_file(linked / "bin/node", "#!/bin/sh\n");
    fs::create_directories(linked / "lib/node_modules");
    fs::create_directory_symlink(home.path() / "real-npm", linked / "lib/node_modules/npm");
    // Saved so that PATH can be put back at the end of the test.
    std::string old_path = getenv("PATH");

    // home.bin() comes first on PATH but holds no node, so the node under prefix is found. The npx
    // path is answered in canonical form.
    setenv("PATH", (home.bin().string() + ":" + (prefix / "bin").string()).c_str(), 1);
    EXPECT_EQ(find_node(app), NodePaths(prefix / "bin/node",
                                        fs::canonical(prefix / "lib/node_modules/npm/bin/npx-cli.js")));

    // npx-cli.js is resolved through the npm link to real-npm, while node keeps the path it was
    // found at on PATH.
    setenv("PATH", (linked / "bin").c_str(), 1);
    EXPECT_EQ(find_node(app),
              NodePaths(linked / "bin/node", fs::canonical(home.path() / "real-npm/bin/npx-cli.js")));

    // A private runtime that is too small or lacks npm is passed over.
    lay_out_runtime(runtime, 1'000'000);
    EXPECT_EQ(find_node(app)->node, linked / "bin/node");
    lay_out_runtime(runtime, 1'000'001, /*with_npx=*/false);
    // The with_npx=false call does not remove the npx-cli.js left by the previous layout. It is
    // deleted here so that this round has a large enough node but no npm.
    fs::remove(runtime / "lib/node_modules/npm/bin/npx-cli.js");
    EXPECT_EQ(find_node(app)->node, linked / "bin/node");
    // Only now is the private runtime both large enough and complete, and it beats the PATH node.
    // Its npx path comes back exactly as it was laid out.
    lay_out_runtime(runtime, 1'000'001);
    EXPECT_EQ(find_node(app), NodePaths(runtime / "bin/node",
                                        runtime / "lib/node_modules/npm/bin/npx-cli.js"));

    // A node on PATH without lib/node_modules/npm beside its folder is not taken.
    fs::remove_all(runtime);
    fs::remove_all(prefix / "lib");
    setenv("PATH", (prefix / "bin").c_str(), 1);
    EXPECT_EQ(find_node(app), std::nullopt);
    setenv("PATH", old_path.c_str(), 1);
}

// Each finder is checked three ways: with nothing anywhere, with fake programs only in the bin
// folder, and then with copies in the app-data folders as well. The private copies win even though
// the PATH ones still exist. find_uv answers a Result carrying a message, while the other two
// answer an optional.
TEST(Finders, PrivateFoldersBeforePath) {
    TempHome home;
    HeadlessApp app;
    EXPECT_EQ(find_uv(app).error(), "uv is not installed.");
    EXPECT_EQ(find_nlm(app), std::nullopt);
    EXPECT_EQ(find_notebooklm_mcp(app), std::nullopt);

    home.fake_program("uv", "");
    home.fake_program("nlm", "");
    home.fake_program("notebooklm-mcp", "");
    EXPECT_EQ(find_uv(app).value(), home.bin() / "uv");
    EXPECT_EQ(find_nlm(app), home.bin() / "nlm");
    EXPECT_EQ(find_notebooklm_mcp(app), home.bin() / "notebooklm-mcp");

    write_file(home.app_data() / "runtime/uv/uv", "");
    write_file(home.app_data() / "bin/nlm", "");
    write_file(home.app_data() / "bin/notebooklm-mcp", "");
    EXPECT_EQ(find_uv(app).value(), home.app_data() / "runtime/uv/uv");
    EXPECT_EQ(find_nlm(app), home.app_data() / "bin/nlm");
    EXPECT_EQ(find_notebooklm_mcp(app), home.app_data() / "bin/notebooklm-mcp");
}

// Node counts as ready from a PATH node with npm beside it, and npx_path holds the node binary's
// path, not npx-cli.js. nlm alone does not make notebooklm_ready true. The missing uv and
// notebooklm-mcp leave their paths null, and details stays empty.
TEST(DependencyStatus, NodeOnlyOnPath) {
    TempHome home;
    HeadlessApp app;
    fs::path prefix = home.path() / "opt/x";
    write_file(prefix / "bin/node", "");
    write_file(prefix / "lib/node_modules/npm/bin/npx-cli.js", "");
    setenv("PATH", (home.bin().string() + ":" + (prefix / "bin").string()).c_str(), 1);
    home.fake_program("nlm", "");

    DependencyStatus status = dependency_status(app);
    EXPECT_TRUE(status.node_ready);
    EXPECT_EQ(status.npx_path, prefix / "bin/node");
    EXPECT_FALSE(status.uv_ready);
    EXPECT_EQ(status.uv_path, std::nullopt);
    EXPECT_FALSE(status.notebooklm_ready);
    EXPECT_EQ(status.notebooklm_mcp_path, std::nullopt);
    EXPECT_EQ(status.nlm_path, home.bin() / "nlm");
    EXPECT_TRUE(status.details.empty());

    // uv is added between the two calls, so the status is worked out fresh on each call.
    home.fake_program("uv", "");
    status = dependency_status(app);
    EXPECT_TRUE(status.uv_ready);
    EXPECT_EQ(status.uv_path, home.bin() / "uv");
}

// The text goes both to the log, as an INFO line, and to the app, as exactly one install-progress
// event whose payload is the same text as a JSON string.
TEST(ReportProgress, LogsAndEmitsTheText) {
    TempHome home;
    LogCapture log;
    HeadlessApp app;
    report_progress(app, "Extracting Node.js runtime...");
    EXPECT_TRUE(log.text().ends_with("] [INFO] Extracting Node.js runtime...\n"));
    auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "install-progress");
    EXPECT_EQ(events[0].second, Json("Extracting Node.js runtime..."));
}

// A status with no known reason phrase still fails, with a placeholder reason. A refused
// connection gives the transport's own message, without the download prefix.
TEST(FetchArchive, StatusAndTransportFailures) {
    FixtureServer server;
    server.serve("/ok.tar.gz", "bytes");
    server.serve("/teapot", "", 599);
    EXPECT_EQ(fetch_archive(server.url("/ok.tar.gz"), "Node.js").value(), "bytes");
    EXPECT_EQ(fetch_archive(server.url("/missing"), "Node.js").error(),
              "Failed to download Node.js: HTTP 404 Not Found");
    EXPECT_EQ(fetch_archive(server.url("/teapot"), "uv").error(),
              "Failed to download uv: HTTP 599 <unknown status code>");
    std::string refused;
    {
        // The server is destroyed when the block ends, so its URL then points at a port with
        // nothing listening.
        FixtureServer closed;
        refused = closed.url("/x");
    }
    EXPECT_EQ(fetch_archive(refused, "Node.js").error(),
              "error sending request for url (" + refused + ")");
}

// The expected hex digest is compared without regard to case. A one-byte change in the data fails,
// and so does an empty expected digest.
TEST(CheckArchiveDigest, MatchesInAnyCase) {
    std::string digest = sha256_hex("archive");
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    EXPECT_TRUE(check_archive_digest("archive", digest, "Node.js"));
    EXPECT_TRUE(check_archive_digest("archive", upper, "uv"));
    auto wrong = check_archive_digest("archivf", digest, "Node.js");
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("Failed to download Node.js: ")) << wrong.error();
    EXPECT_FALSE(check_archive_digest("archive", "", "uv"));
}

// Each test gets a fresh home. target is runtime/node under it, and extract() packs the entries
// into a tar.gz and strips kTop.
class ExtractNodeArchive : public ::testing::Test {
protected:
    TempHome home;
    fs::path target = home.path() / "runtime/node";

    Result<void> extract(const std::vector<TarEntry>& entries) {
        return extract_node_archive(testing::make_tar_gz(entries), target, kTop);
    }
};

TEST_F(ExtractNodeArchive, UnpacksUnderTheTopFolderWithBinExecutable) {
    // umask 022 keeps the 0755 and 0644 checks independent of the caller's umask. It is restored
    // before any assertion runs.
    mode_t old_mask = ::umask(022);
    // A plain file already sits where the archive's bin/npm link goes, and the link must replace
    // it.
    write_file(target / "bin/npm", "an old file in the link's place");
    auto done = extract({
        TarEntry::directory(kTop + "/"),
        TarEntry::file(kTop + "/bin/node", "node!", 0644),
        TarEntry::file(kTop + "/lib/node_modules/npm/bin/npm-cli.js", "npm!", 0700),
        TarEntry::symlink(kTop + "/bin/npm", "../lib/node_modules/npm/bin/npm-cli.js"),
        TarEntry::directory(kTop + "/share/empty"),
        TarEntry::file(kTop + "/" + std::string(120, 'l') + "/" + std::string(90, 'm'), "long"),
    });
    ::umask(old_mask);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file_text(target / "bin/node"), "node!");
    // bin/node ends up 0755 although it was stored as 0644, while npm-cli.js, stored as 0700, ends
    // up 0644. Modes from the archive are not kept, and bin files are made executable.
    EXPECT_EQ(mode_of(target / "bin/node"), 0755u);
    EXPECT_EQ(mode_of(target / "lib/node_modules/npm/bin/npm-cli.js"), 0644u);
    EXPECT_EQ(fs::read_symlink(target / "bin/npm"), "../lib/node_modules/npm/bin/npm-cli.js");
    EXPECT_EQ(read_file_text(target / "bin/npm"), "npm!");
    EXPECT_TRUE(fs::is_directory(target / "share/empty"));
    EXPECT_EQ(read_file_text(target / std::string(120, 'l') / std::string(90, 'm')), "long");
}

// Here the real tar program writes GNU format, with its own long-name and long-link records. Both
// the deep path and the 150-character link target must come through intact.
TEST_F(ExtractNodeArchive, GnuLongNamesFromTar) {
    fs::path source = home.path() / "src";
    std::string deep = std::string(80, 'd') + "/" + std::string(80, 'e');
    write_file(source / kTop / deep / "file.js", "deep");
    fs::create_symlink(std::string(150, 't'), source / kTop / "long-link");
    auto made = run_process("tar", {"--format=gnu", "-czf", (home.path() / "a.tgz").string(), "-C",
                                    source.string(), kTop});
    // If tar could not be launched, the Result's error is printed; otherwise tar's stderr is
    // printed.
    ASSERT_TRUE(made && made->success()) << (made ? made->stderr_text : made.error());
    auto done = extract_node_archive(read_file_text(home.path() / "a.tgz"), target, kTop);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file_text(target / deep / "file.js"), "deep");
    EXPECT_EQ(fs::read_symlink(target / "long-link"), std::string(150, 't'));
}

// Each bad path is the second entry, so the first entry gets written before the stop and the third
// never does. './' plus kTop counts as outside, so the top folder must match exactly. A '..' that
// climbs out after a folder is refused as well.
TEST_F(ExtractNodeArchive, EntriesOutsideTheTopFolderStopTheExtraction) {
    const std::string outside[] = {
        kTop + "/../x", "/etc/x", "other/x", "./" + kTop + "/x", kTop + "/lib/../../x",
    };
    for (const std::string& path : outside) {
        // Cleared each round so that the README and 'after' checks see only this round's work.
        fs::remove_all(target);
        auto done = extract({TarEntry::file(kTop + "/README.md", "first"), TarEntry::file(path, "x"),
                             TarEntry::file(kTop + "/after", "after")});
        ASSERT_FALSE(done) << path;
        EXPECT_EQ(done.error(), "Unexpected Node.js archive layout.") << path;
        EXPECT_EQ(read_file_text(target / "README.md"), "first") << path;
        EXPECT_FALSE(fs::exists(target / "after")) << path;
        EXPECT_FALSE(fs::exists(home.path() / "runtime/x")) << path;
        EXPECT_FALSE(fs::exists(home.path() / "x")) << path;
    }
}

// Each case first places a link inside the target, then an entry that would go through it or onto
// it. Extraction must fail with the layout error before anything reaches outside.
TEST_F(ExtractNodeArchive, NeverWritesThroughALink) {
    fs::path outside = home.path() / "outside";
    write_file(outside / "kept", "untouched");
    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
    };
    const Case cases[] = {
        {"folder link, then a file inside it",
         {TarEntry::symlink(kTop + "/lib/escape", outside.string()),
          TarEntry::file(kTop + "/lib/escape/kept", "overwritten")}},
        {"relative folder link, then a new file inside it",
         {TarEntry::symlink(kTop + "/lib", "../../outside"),
          TarEntry::file(kTop + "/lib/new", "planted")}},
        {"folder link, then a folder inside it",
         {TarEntry::symlink(kTop + "/share", outside.string()),
          TarEntry::directory(kTop + "/share/made")}},
        {"file link, then a file at its place",
         {TarEntry::symlink(kTop + "/bin/node", (outside / "kept").string()),
          TarEntry::file(kTop + "/bin/node", "overwritten")}},
    };
    for (const Case& c : cases) {
        fs::remove_all(target);
        auto done = extract(c.entries);
        ASSERT_FALSE(done) << c.what;
        EXPECT_EQ(done.error(), "Unexpected Node.js archive layout.") << c.what;
        EXPECT_EQ(read_file_text(outside / "kept"), "untouched") << c.what;
        EXPECT_FALSE(fs::exists(outside / "new")) << c.what;
        EXPECT_FALSE(fs::exists(outside / "made")) << c.what;
    }
}

// Three sources of failure are covered. Bytes that are not gzip give some non-empty reader error.
// A symlink with an empty target gives a message naming the full destination path. An OS failure
// is passed on as the system's message.
TEST_F(ExtractNodeArchive, ReaderAndFileSystemErrors) {
    auto not_gzip = extract_node_archive("plain text, not an archive", target, kTop);
    ASSERT_FALSE(not_gzip);
    EXPECT_FALSE(not_gzip.error().empty());

    auto no_target = extract({TarEntry::symlink(kTop + "/bin/npm", "")});
    ASSERT_FALSE(no_target);
    EXPECT_EQ(no_target.error(), "Missing symlink target for " + (target / "bin/npm").string());

    // A file where a folder must go.
    fs::remove_all(target);
    // A plain file at lib blocks the folder that lib/x.js needs.
    write_file(target / "lib", "a file");
    auto blocked = extract({TarEntry::file(kTop + "/lib/x.js", "x")});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

// The fixture points the Node download base at the local server. url_path is where
// install_node_runtime fetches the archive from under that base, and log collects every log line
// written during the test.
class InstallNodeRuntime : public ::testing::Test {
protected:
    TempHome home;
    FixtureServer server;
    HeadlessApp app;
    std::string url_path = "/dist/v22.15.0/node-v22.15.0-darwin-x64.tar.gz";

    LogCapture log;

    void SetUp() override {
        app.mutable_config().node_dist_base = server.url();
        // xattr records its arguments.
        home.fake_program("xattr", "echo \"$@\" >> \"$HOME/xattr.log\"\n");
    }
    // Serves the archive and sets the expected sha256 to match it, so the digest check passes.
    void publish(const std::string& archive) {
        server.serve(url_path, archive);
        app.mutable_config().node_archive_sha256 = sha256_hex(archive);
    }
    // Returns the text of every app event, and fails the test if any event is not
    // install-progress.
    std::vector<std::string> progress() const {
        std::vector<std::string> texts;
        for (const auto& [name, payload] : app.events()) {
            EXPECT_EQ(name, "install-progress");
            texts.push_back(payload.get<std::string>());
        }
        return texts;
    }
};

// The archive's node is just over the usability bound, so the final check passes. The xattr log
// shows exactly one quarantine removal, made on the node binary.
TEST_F(InstallNodeRuntime, DownloadsChecksUnpacksAndClearsQuarantine) {
    publish(testing::make_tar_gz({
        TarEntry::file(kTop + "/bin/node", std::string(1'000'001, 'n')),
        TarEntry::file(kTop + "/lib/node_modules/npm/bin/npx-cli.js", "// npx"),
    }));
    auto done = install_node_runtime(app);
    ASSERT_TRUE(done) << done.error();
    fs::path node = home.app_data() / "runtime/node/bin/node";
    EXPECT_TRUE(node_binary_usable(node));
    EXPECT_EQ(mode_of(node), 0755u);
    EXPECT_EQ(progress(), (std::vector<std::string>{
                              "Downloading Node.js 22.15.0 (this may take a minute)...",
                              "Extracting Node.js runtime...",
                              "Verifying Node.js installation...",
                          }));
    EXPECT_EQ(read_file_text(home.path() / "xattr.log"),
              "-dr com.apple.quarantine " + node.string() + "\n");
    const std::string text = log.text();
    EXPECT_NE(text.find("[INFO] Downloading Node.js from " + server.url(url_path) + "\n"),
              std::string::npos)
        << text;
}

TEST_F(InstallNodeRuntime, FailuresLeaveNothingUnpackedOrSayWhatIsWrong) {
    fs::path runtime = home.app_data() / "runtime/node";

    // Nothing is served yet, so the 404 comes back with the download prefix, and the runtime
    // folder already exists after the failed try.
    auto missing = install_node_runtime(app);
    EXPECT_EQ(missing.error(), "Failed to download Node.js: HTTP 404 Not Found");
    EXPECT_TRUE(fs::is_directory(runtime));

    std::string archive = testing::make_tar_gz({
        TarEntry::file(kTop + "/bin/node", std::string(1'000'001, 'n')),
        TarEntry::file(kTop + "/lib/node_modules/npm/bin/npx-cli.js", "// npx"),
    });
    server.serve(url_path, archive);
    // The digest is taken over different bytes, so the check fails after the download. Nothing is
    // unpacked, and the last progress message is still the download one.
    app.mutable_config().node_archive_sha256 = sha256_hex(archive + "tampered");
    auto mismatch = install_node_runtime(app);
    ASSERT_FALSE(mismatch);
    EXPECT_TRUE(mismatch.error().starts_with("Failed to download Node.js: ")) << mismatch.error();
    EXPECT_TRUE(fs::is_empty(runtime));
    EXPECT_EQ(progress().back(), "Downloading Node.js 22.15.0 (this may take a minute)...");

    // An archive that breaks off after its first entries leaves nothing of it in the runtime
    // folder, nor a staging folder beside it.
    publish(testing::make_tar_gz({
        TarEntry::file(kTop + "/bin/node", std::string(1'000'001, 'n')),
        TarEntry::file(kTop + "/lib/node_modules/npm/bin/npx-cli.js", "// npx"),
        TarEntry::symlink(kTop + "/bin/npx", ""),
    }));
    // The third entry fails after two entries were already written, yet the runtime folder stays
    // empty.
    EXPECT_EQ(install_node_runtime(app).error(), "Missing symlink target for " + (runtime / "bin/npx").string());
    EXPECT_TRUE(fs::is_empty(runtime));
    EXPECT_EQ(std::distance(fs::directory_iterator(runtime.parent_path()), {}), 1);

    // A node of a few bytes unpacks fine but fails the size check. That happens before xattr would
    // run, since no xattr log exists afterwards.
    publish(testing::make_tar_gz({TarEntry::file(kTop + "/bin/node", "too small")}));
    EXPECT_EQ(install_node_runtime(app).error(),
              "Node.js installed but runtime is unusable at " + (runtime / "bin/node").string());
    EXPECT_FALSE(fs::exists(home.path() / "xattr.log"));
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

// The command runs through run_invoke in another process. The answer is an 'ok' line followed by
// the JSON record. nlm is found on PATH but notebooklm-mcp is not, so notebooklm_ready is false
// and its path is null.
TEST(GetDependencyStatusCommand, AnswersTheRecordAsJson) {
    TempHome home;
    fs::path runtime = home.app_data() / "runtime/node";
    lay_out_runtime(runtime, 1'000'001);
    write_file(home.app_data() / "runtime/uv/uv", "");
    home.fake_program("nlm", "");

    auto answer = testing::run_invoke({"get_dependency_status"});
    EXPECT_EQ(answer.exit_code, 0) << answer.stdout_text;
    EXPECT_EQ(answer.stdout_text,
              "ok {\"node_ready\":true,\"npx_path\":\"" + (runtime / "bin/node").string() +
                  "\",\"uv_ready\":true,\"uv_path\":\"" +
                  (home.app_data() / "runtime/uv/uv").string() +
                  "\",\"notebooklm_ready\":false,\"notebooklm_mcp_path\":null,\"nlm_path\":\"" +
                  (home.bin() / "nlm").string() + "\",\"details\":[]}\n");

    // A path that is not UTF-8 cannot be answered.
    fs::path odd = home.path() / "bad\xff";
    write_file(odd / "notebooklm-mcp", "");
    // The non-UTF-8 folder goes first on PATH, so notebooklm-mcp is found there. The whole answer
    // then becomes an err line rather than a record with a broken path.
    setenv("PATH", (odd.string() + ":" + getenv("PATH")).c_str(), 1);
    answer = testing::run_invoke({"get_dependency_status"});
    EXPECT_EQ(answer.stdout_text, "err \"path contains invalid UTF-8 characters\"\n");
}

}  // namespace
}  // namespace tavrin
