#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "lib/setup_hook.hpp"
#include "support/test_env.hpp"

namespace tavrin {
namespace {

using testing::read_file_text;
using testing::TempHome;
using testing::write_file;
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(CopyTreeMissing, MergesFoldersAndNeverOverwrites) {
    TempHome home;
    const fs::path source = home.path() / "old";
    const fs::path target = home.path() / "new";
    write_file(source / "tools/env/bin/tool", "#!/bin/sh\n");
    ::chmod((source / "tools/env/bin/tool").c_str(), 0751);
    write_file(source / "tools/shared.txt", "old");
    write_file(source / "top.txt", "top");
    write_file(target / "tools/shared.txt", "new");
    fs::create_symlink(source / "top.txt", source / "link.txt");

    auto copied = copy_tree_missing(source, target);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(read_file_text(target / "tools/shared.txt"), "new");
    EXPECT_EQ(read_file_text(target / "tools/env/bin/tool"), "#!/bin/sh\n");
    EXPECT_EQ(mode_of(target / "tools/env/bin/tool"), 0751u);
    EXPECT_EQ(read_file_text(target / "top.txt"), "top");
    // A link to a file becomes a regular file with its contents.
    EXPECT_FALSE(fs::is_symlink(target / "link.txt"));
    EXPECT_EQ(read_file_text(target / "link.txt"), "top");
    // The source is left as it was.
    EXPECT_EQ(read_file_text(source / "tools/shared.txt"), "old");
}

TEST(CopyTreeMissing, MissingSourceCopiesNothingAndCreatesNothing) {
    TempHome home;
    EXPECT_TRUE(copy_tree_missing(home.path() / "absent", home.path() / "target"));
    EXPECT_FALSE(fs::exists(home.path() / "target"));
    // An existing but empty source still creates the target.
    fs::create_directories(home.path() / "empty");
    EXPECT_TRUE(copy_tree_missing(home.path() / "empty", home.path() / "made/target"));
    EXPECT_TRUE(fs::is_directory(home.path() / "made/target"));
}

TEST(CopyTreeMissing, FailuresStopTheCopyWithTheSystemText) {
    TempHome home;
    const fs::path source = home.path() / "old";
    write_file(source / "a.txt", "a");
    write_file(home.path() / "file", "");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        fs::path target;
        std::string error;
    };
    const Case cases[] = {
        {"target through a file", [] {}, home.path() / "file/target", "Not a directory (os error 20)"},
        {"link to a folder",
         [&] { fs::create_directory_symlink(home.path(), source / "dir-link"); },
         home.path() / "t1",
         "the source path is neither a regular file nor a symlink to a regular file"},
        {"dangling link",
         [&] {
             fs::remove(source / "dir-link");
             fs::create_symlink(home.path() / "gone", source / "dangling");
         },
         home.path() / "t2", "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        c.arrange();
        auto copied = copy_tree_missing(source, c.target);
        ASSERT_FALSE(copied) << c.name;
        EXPECT_EQ(copied.error(), c.error) << c.name;
    }
}

}  // namespace
}  // namespace tavrin
