/*
 * Tests the installer helpers, each in a scratch home from TempHome: taking the uv program out of
 * a downloaded tar.gz, the hint added to Windows junction errors, placing uv's data and cache
 * folders beside a Python root, finding a downloaded or system Python 3.12, running uv's tool
 * install with those folders in its environment, and checking for the NotebookLM MCP binary.
 * System programs are faked as shell scripts with fake_program, which lets each test read back
 * what a helper passed to them or return chosen output.
 */
#include "deps/installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/archive_builder.hpp"
#include "support/test_env.hpp"

namespace tavrin {
namespace {

using testing::make_tar_gz;
using testing::read_file_text;
using testing::TarEntry;
using testing::TempHome;
using testing::write_file;
namespace fs = std::filesystem;

// The archive holds a directory, a uvx, and two files named uv. Only the first uv is written,
// under the target's own name.
TEST(ExtractUvBinary, WritesTheFirstEntryNamedUvOnly) {
    TempHome home;
    const fs::path target = home.path() / "runtime/uv/uv";
    std::string archive = make_tar_gz({
        TarEntry::directory("uv-x86_64-apple-darwin/"),
        TarEntry::file("uv-x86_64-apple-darwin/uvx", "uvx program", 0755),
        TarEntry::file("uv-x86_64-apple-darwin/uv", "uv program", 0755),
        TarEntry::file("other/uv", "second uv"),
    });
    auto extracted = extract_uv_binary(archive, target);
    ASSERT_TRUE(extracted) << extracted.error();
    EXPECT_EQ(read_file_text(target), "uv program");
    EXPECT_FALSE(fs::exists(target.parent_path() / "uvx"));
    // Exactly one entry in the target's folder means neither uvx nor any leftover working file was
    // written beside uv.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
              1);

    // An archive with no uv entry fails with a fixed message and creates nothing at the target.
    auto missing =
        extract_uv_binary(make_tar_gz({TarEntry::file("top/uvx", "x")}), home.path() / "t");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Could not find uv binary in downloaded archive.");
    EXPECT_FALSE(fs::exists(home.path() / "t"));

    // Bytes that are not a gzip archive also fail.
    EXPECT_FALSE(extract_uv_binary("not an archive", home.path() / "t"));
}

// Only two phrases call for the hint, and both get the same text. Another junction error message
// and the empty string get "".
TEST(JunctionHint, OnlyForTheTwoMountPointPhrases) {
    const std::string hint = junction_hint("OS Error 448");
    EXPECT_TRUE(hint.starts_with("\n\nWindows blocked Python junction creation (error 448). "));
    EXPECT_TRUE(hint.ends_with(
        "%LOCALAPPDATA%\\ai.quorvelhq.tavrin\\uv\\, %TEMP%\\QuorvelTavrin\\uv\\, and "
        "%ProgramData%\\QuorvelTavrin\\uv\\, then click Install / repair again."));
    EXPECT_EQ(junction_hint("error: UNTRUSTED mount point"), hint);
    EXPECT_EQ(junction_hint("Failed to create Python minor version link"), "");
    EXPECT_EQ(junction_hint(""), "");
}

// Data and cache are siblings of the root. For example, "/a/uv/python" gives "/a/uv/data" and
// "/a/uv/cache".
TEST(PythonFolders, DataAndCacheSitBesideTheRoot) {
    auto dirs = python_dirs("/a/uv/python");
    ASSERT_TRUE(dirs);
    EXPECT_EQ(dirs->data, "/a/uv/data");
    EXPECT_EQ(dirs->cache, "/a/uv/cache");
    // A bare relative root has an empty parent, so the result is just "data".
    EXPECT_EQ(python_dirs("python")->data, "data");
    // Roots with no final name, "/" and "", are refused.
    for (const char* root : {"/", ""}) {
        auto invalid = python_dirs(root);
        ASSERT_FALSE(invalid) << root;
        EXPECT_EQ(invalid.error(), "Invalid Python install directory.");
    }
}

TEST(FindDownloadedPython, TakesACpython312FolderHoldingTheProgram) {
    TempHome home;
    const fs::path root = home.path() / "uv/python";
    EXPECT_EQ(find_downloaded_python(root), std::nullopt) << "root missing";
    // Each of these is refused. The 3.11 folder is refused by its version even though it holds
    // python3.12. The others are a 3.12 folder with no program, a folder reached through a
    // symlink, and a plain file with a matching name.
    write_file(root / "cpython-3.11.9-macos-x86_64/bin/python3.12", "");
    fs::create_directories(root / "cpython-3.12.1-empty/bin");
    write_file(home.path() / "linked/bin/python3.12", "");
    fs::create_directory_symlink(home.path() / "linked", root / "cpython-3.12-link");
    write_file(root / "cpython-3.12-file", "");
    EXPECT_EQ(find_downloaded_python(root), std::nullopt);

    // A real 3.12 folder holding bin/python3.12 is accepted, and the full path to the program is
    // returned.
    write_file(root / "cpython-3.12.9-macos-x86_64-none/bin/python3.12", "");
    EXPECT_EQ(find_downloaded_python(root),
              root / "cpython-3.12.9-macos-x86_64-none/bin/python3.12");
}

// python3.12's answer counts only when it exits 0 and prints an existing path, with the spaces
// around it trimmed. Otherwise python3 is asked. If python3.12 cannot start at all, the search
// ends with no result.
TEST(FindSystemPython, AsksPython312ThenPython3) {
    TempHome home;
    const fs::path real = home.path() / "python-real";
    write_file(real, "");
    struct Case {
        const char* name;
        std::string python312;  // script body, "" for none
        std::string python3;
        std::optional<fs::path> found;
    };
    const std::string prints_real = "echo '  " + real.string() + "  '\n";
    const Case cases[] = {
        {"3.12 answers", prints_real, "echo /bin/sh\n", real},
        {"3.12 prints nothing", "exit 0\n", prints_real, real},
        {"3.12 fails", prints_real + "exit 1\n", prints_real, real},
        {"3.12 names a missing path", "echo /nowhere/python\n", prints_real, real},
        {"3.12 cannot start", "#!/nonexistent/interpreter\n", prints_real, std::nullopt},
        {"neither answers", "exit 0\n", "exit 0\n", std::nullopt},
    };
    // Both fake programs are rewritten for each case in the same home.
    for (const Case& c : cases) {
        home.fake_program("python3.12", c.python312);
        home.fake_program("python3", c.python3);
        EXPECT_EQ(find_system_python(), c.found) << c.name;
    }
}

TEST(UvToolInstall, PassesTheFoldersThroughTheEnvironment) {
    TempHome home;
    const fs::path record = home.path() / "uv-call.txt";
    // The fake uv records its arguments and environment, writes to both output streams and exits
    // with 4.
    const fs::path uv = home.fake_program(
        "uv",
        "{ echo \"$*\"; echo \"$XDG_DATA_HOME|$UV_PYTHON_INSTALL_DIR|$UV_CACHE_DIR|"
        "$UV_PYTHON_CACHE_DIR|$UV_TOOL_DIR|$UV_TOOL_BIN_DIR|$UV_LINK_MODE|$HOME\"; } > '" +
            record.string() + "'\necho out; echo err >&2; exit 4\n");
    auto dirs = python_dirs(home.path() / "uv/python");
    ASSERT_TRUE(dirs);
    const fs::path tools = home.path() / "tools";
    const fs::path bin = home.path() / "bin";
    // Root, data, cache, tools and bin must all exist after this call.
    ASSERT_TRUE(create_python_dirs(*dirs, tools, bin));
    for (const fs::path& folder : {dirs->root, dirs->data, dirs->cache, tools, bin}) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    }

    auto run = uv_tool_install(uv, *dirs, tools, bin, "3.12");
    ASSERT_TRUE(run) << run.error();
    // A non-zero exit is still a successful run. Only a uv that cannot start fails, as shown
    // below.
    EXPECT_EQ(run->code, 4);
    EXPECT_EQ(run->stdout_text, "out\n");
    EXPECT_EQ(run->stderr_text, "err\n");
    const std::string h = home.path().string();
    // The cache folder is passed twice, as UV_CACHE_DIR and as UV_PYTHON_CACHE_DIR. Link mode is
    // copy, and HOME is the scratch home.
    EXPECT_EQ(read_file_text(record), "tool install notebooklm-mcp-cli --force --python 3.12\n" +
                                          h + "/uv/data|" + h + "/uv/python|" + h + "/uv/cache|" +
                                          h + "/uv/cache|" + h + "/tools|" + h + "/bin|copy|" + h +
                                          "\n");

    EXPECT_FALSE(uv_tool_install(home.path() / "no-uv", *dirs, tools, bin, "3.12"));

    // A folder that cannot be made stops the creation with the system's text.
    write_file(home.path() / "file", "");
    // Making a folder under a regular file fails, and the system's error text is passed through
    // unchanged.
    auto blocked = create_python_dirs(*dirs, home.path() / "file/tools", bin);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

TEST(CheckNotebooklmBinary, NamesTheExpectedPath) {
    TempHome home;
    const fs::path bin = home.path() / "bin";
    auto missing = check_notebooklm_binary(bin);
    ASSERT_FALSE(missing);
    // The error names the exact path that was expected.
    EXPECT_EQ(missing.error(),
              "Expected NotebookLM MCP binary at " + (bin / "notebooklm-mcp").string());
    write_file(home.path() / "real-mcp", "");
    fs::create_directories(bin);
    // A symlink to an existing file is enough to pass the check.
    fs::create_symlink(home.path() / "real-mcp", bin / "notebooklm-mcp");
    EXPECT_TRUE(check_notebooklm_binary(bin));
}

}  // namespace
}  // namespace tavrin
