#include "support/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "support/file_descriptor.hpp"
#include "support/test_env.hpp"

namespace tavrin {
namespace {

using testing::read_file_text;
using testing::TempHome;
using testing::write_file;
namespace fs = std::filesystem;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptor, ClosesWhatItOwnsExactlyOnce) {
    const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    {
        FileDescriptor owner(first);
        FileDescriptor moved(std::move(owner));
        EXPECT_FALSE(owner);
        EXPECT_EQ(moved.get(), first);
        FileDescriptor other(second);
        // Taking over another descriptor closes the one owned before.
        other = std::move(moved);
        EXPECT_FALSE(is_open(second));
        EXPECT_EQ(other.get(), first);
        EXPECT_TRUE(is_open(first));
    }
    EXPECT_FALSE(is_open(first));

    const int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        FileDescriptor owner(kept);
        EXPECT_EQ(owner.release(), kept);
    }
    EXPECT_TRUE(is_open(kept));
    FileDescriptor owner(kept);
    EXPECT_EQ(owner.close(), 0);
    EXPECT_FALSE(is_open(kept));
    EXPECT_EQ(owner.get(), -1);
    // Nothing owned: closing again reports no error and touches no descriptor.
    EXPECT_EQ(owner.close(), 0);
}

TEST(FileStatus, FollowsLinksAndTellsKindsApart) {
    TempHome home;
    const fs::path dir = home.path() / "dir";
    const fs::path file = home.path() / "file";
    fs::create_directory(dir);
    write_file(file, "12345");
    fs::create_directory_symlink(dir, home.path() / "dir-link");
    fs::create_symlink(file, home.path() / "file-link");
    fs::create_symlink(home.path() / "gone", home.path() / "dangling");
    struct Case {
        const char* name;
        bool exists, dir, regular;
        const char* dir_error;  // what check_is_dir fails with; none when it passes
    };
    const Case cases[] = {
        {"dir", true, true, false, nullptr},
        {"dir-link", true, true, false, nullptr},
        {"file", true, false, true, "Not a directory (os error 20)"},
        {"file-link", true, false, true, "Not a directory (os error 20)"},
        {"dangling", false, false, false, "No such file or directory (os error 2)"},
        {"missing", false, false, false, "No such file or directory (os error 2)"},
        {"file/below", false, false, false, "Not a directory (os error 20)"},
    };
    for (const Case& c : cases) {
        const fs::path path = home.path() / c.name;
        EXPECT_EQ(path_exists(path), c.exists) << c.name;
        EXPECT_EQ(is_dir(path), c.dir) << c.name;
        EXPECT_EQ(is_regular(path), c.regular) << c.name;
        auto checked = check_is_dir(path);
        if (c.dir_error == nullptr) {
            EXPECT_TRUE(checked) << c.name;
        } else {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error(), c.dir_error) << c.name;
        }
        EXPECT_EQ(file_identity(path).has_value(), c.exists) << c.name;
    }
    EXPECT_EQ(file_length(home.path() / "file-link"), 5u);
    EXPECT_EQ(file_length(home.path() / "missing").error(),
              "No such file or directory (os error 2)");
    // A folder reached through a link is the same folder.
    EXPECT_EQ(file_identity(home.path() / "dir-link"), file_identity(dir));
    EXPECT_NE(file_identity(file), file_identity(dir));

    FileDescriptor folder(::open(home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(is_symlink_at(folder.get(), "dir-link"));
    EXPECT_TRUE(is_symlink_at(folder.get(), "dangling"));
    EXPECT_FALSE(is_symlink_at(folder.get(), "dir"));
    EXPECT_FALSE(is_symlink_at(folder.get(), "missing"));
}

TEST(ParentDir, DropsTheLastComponentAndTrailingSlashes) {
    struct Case {
        const char* path;
        std::optional<const char*> parent;
    };
    const Case cases[] = {
        {"", std::nullopt}, {"/", std::nullopt}, {"//", std::nullopt},
        {"a", ""},          {"a/", ""},          {"/a", "/"},
        {"a//b/", "a"},     {"///a//", "/"},     {"/opt/node/bin/node", "/opt/node/bin"},
        {"../node", ".."},
    };
    for (const Case& c : cases) {
        auto parent = parent_dir(c.path);
        ASSERT_EQ(parent.has_value(), c.parent.has_value()) << c.path;
        if (parent) {
            EXPECT_EQ(parent->native(), *c.parent) << c.path;
        }
    }
}

TEST(CopyFileNew, NeverTouchesATakenNameAndSaysWhy) {
    TempHome home;
    const fs::path source = home.path() / "source.json";
    write_file(source, "new");
    ::chmod(source.c_str(), 0640);
    write_file(home.path() / "taken", "old");
    fs::create_symlink(home.path() / "gone", home.path() / "dangling");
    fs::create_directory(home.path() / "folder");
    struct Case {
        const char* name;
        fs::path source;
        fs::path target;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"taken", source, home.path() / "taken", EEXIST, "File exists (os error 17)"},
        {"dangling link", source, home.path() / "dangling", EEXIST, "File exists (os error 17)"},
        {"missing source", home.path() / "absent", home.path() / "t1", ENOENT,
         "No such file or directory (os error 2)"},
        {"folder source", home.path() / "folder", home.path() / "t2", 0,
         "the source path is neither a regular file nor a symlink to a regular file"},
        {"no such folder", source, home.path() / "absent/t3", ENOENT,
         "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        auto copied = copy_file_new(c.source, c.target);
        ASSERT_FALSE(copied) << c.name;
        EXPECT_EQ(copied.error().code, c.code) << c.name;
        EXPECT_EQ(copied.error().text, c.text) << c.name;
    }
    EXPECT_EQ(read_file_text(home.path() / "taken"), "old");
    EXPECT_TRUE(fs::is_symlink(home.path() / "dangling"));
    EXPECT_FALSE(fs::exists(home.path() / "gone"));

    auto copied = copy_file_new(source, home.path() / "free");
    ASSERT_TRUE(copied) << copied.error().text;
    EXPECT_EQ(read_file_text(home.path() / "free"), "new");
    struct stat info {};
    ::stat((home.path() / "free").c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // No temporary file is left beside the copies.
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(home.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 5u);
}

}  // namespace
}  // namespace tavrin
