/*
 * Tests the support/fs helpers on real files in a TempHome scratch folder. Covered are:
 * FileDescriptor ownership; status queries that follow links; parent_dir; copy and rename that
 * never replace an existing name; refusal of FIFOs, sockets and devices; the whole-file read cap
 * and tail reads; the modes of temporary and final files; and the two recursive tree copies. Most
 * failures are compared as "<system text> (os error N)" strings, and some cases also check the
 * errno-style code beside the text.
 */
#include "support/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "support/file_descriptor.hpp"
#include "support/test_env.hpp"

namespace tavrin {
namespace {

using testing::read_file_text;
using testing::ScopedUmask;
using testing::TempFileWrites;
using testing::TempHome;
using testing::write_file;
namespace fs = std::filesystem;

// F_GETFD fails with -1 on a descriptor that is not open. This tests openness without changing the
// descriptor.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Only permission and setuid/setgid/sticky bits are kept. The stat result is not checked, so a
// missing path reads as 0 from the zeroed struct.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(FileDescriptor, ClosesWhatItOwnsExactlyOnce) {
    // Two separate descriptors let the test watch which one a move-assignment closes.
    const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    {
        FileDescriptor owner(first);
        FileDescriptor moved(std::move(owner));
        // A moved-from owner is empty, so its destructor must not close first.
        EXPECT_FALSE(owner);
        EXPECT_EQ(moved.get(), first);
        FileDescriptor other(second);
        // Taking over another descriptor closes the one owned before.
        other = std::move(moved);
        EXPECT_FALSE(is_open(second));
        EXPECT_EQ(other.get(), first);
        EXPECT_TRUE(is_open(first));
    }
    // Leaving the block destroys other (closing first) and the two emptied owners (closing
    // nothing). first is now closed and was closed once.
    EXPECT_FALSE(is_open(first));

    const int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        // release hands the number back and gives up ownership, so the destructor leaves kept
        // open.
        FileDescriptor owner(kept);
        EXPECT_EQ(owner.release(), kept);
    }
    EXPECT_TRUE(is_open(kept));
    FileDescriptor owner(kept);
    // close answers the close(2) result and leaves the owner at -1.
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
    // A link to a missing target: queries that follow links see nothing there.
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
        // An identity exists exactly when the path (after following links) exists.
        EXPECT_EQ(file_identity(path).has_value(), c.exists) << c.name;
    }
    // The length is taken through the link: "12345" is 5 bytes.
    EXPECT_EQ(file_length(home.path() / "file-link"), 5u);
    EXPECT_EQ(file_length(home.path() / "missing").error(),
              "No such file or directory (os error 2)");
    // A folder reached through a link is the same folder.
    EXPECT_EQ(file_identity(home.path() / "dir-link"), file_identity(dir));
    EXPECT_NE(file_identity(file), file_identity(dir));

    // is_symlink_at checks a name inside an open folder without following it. So a dangling link
    // still counts, while a missing name or a real folder does not.
    FileDescriptor folder(::open(home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(is_symlink_at(folder.get(), "dir-link"));
    EXPECT_TRUE(is_symlink_at(folder.get(), "dangling"));
    EXPECT_FALSE(is_symlink_at(folder.get(), "dir"));
    EXPECT_FALSE(is_symlink_at(folder.get(), "missing"));
}

// Trailing slashes are dropped before the last component is cut off, then separators before it are
// trimmed. For example, "a//b/" becomes "a//b", then "a//", then "a". "///a//" ends at the root
// "/". An empty path or a root has no parent, and a single relative name has the empty parent "".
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
        // Errno-style code. It is 0 for a folder source, whose refusal is not a system error.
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
        auto copied = copy_file_new(c.source, c.target, CopyGroup::Source);
        ASSERT_FALSE(copied) << c.name;
        EXPECT_EQ(copied.error().code, c.code) << c.name;
        EXPECT_EQ(copied.error().text, c.text) << c.name;
    }
    EXPECT_EQ(read_file_text(home.path() / "taken"), "old");
    EXPECT_TRUE(fs::is_symlink(home.path() / "dangling"));
    EXPECT_FALSE(fs::exists(home.path() / "gone"));

    // CopyGroup::Source is passed in every call here, so only that setting is exercised.
    auto copied = copy_file_new(source, home.path() / "free", CopyGroup::Source);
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
    // source.json, taken, dangling, folder and free. The failed targets t1 to t3 were never
    // created, and no temporary file was left behind.
    EXPECT_EQ(entries, 5u);
}

// A rename to a free name replaces nothing: a file, a dangling link or an empty folder at the
// target (each of which a plain rename would replace) stays, and so does the source.
TEST(RenameToFreeName, NeverReplacesWhatIsThere) {
    TempHome home;
    const fs::path folder = home.path() / "moved";
    // write_file creates the folder "moved", so the source being renamed is a directory holding x.
    write_file(folder / "x", "x");
    write_file(home.path() / "taken", "old");
    fs::create_symlink(home.path() / "gone", home.path() / "dangling");
    fs::create_directory(home.path() / "empty");
    // Each target kind fails with EEXIST, and the source folder stays where it was.
    for (const char* target : {"taken", "dangling", "empty"}) {
        auto renamed = rename_to_free_name(folder, home.path() / target);
        ASSERT_FALSE(renamed) << target;
        EXPECT_EQ(renamed.error().code, EEXIST) << target;
    }
    EXPECT_EQ(read_file_text(home.path() / "taken"), "old");
    EXPECT_TRUE(fs::is_symlink(home.path() / "dangling"));
    EXPECT_TRUE(fs::is_empty(home.path() / "empty"));
    EXPECT_EQ(read_file_text(folder / "x"), "x");

    // A free name takes the whole folder, and the old path is gone.
    auto renamed = rename_to_free_name(folder, home.path() / "free");
    ASSERT_TRUE(renamed) << renamed.error().text;
    EXPECT_EQ(read_file_text(home.path() / "free/x"), "x");
    EXPECT_FALSE(fs::exists(folder));
}

// A socket bound at `path` for the life of the test.
FileDescriptor bound_socket(const fs::path& path) {
    // A Unix stream socket. Binding it leaves a socket file at path that is neither a file nor a
    // folder.
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most sun_path size minus one bytes are copied into the zeroed address, so the path stays
    // NUL-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // A bind failure is recorded but the descriptor is still returned, so the test continues.
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    return fd;
}

// Only regular files are read, copied or replaced; anything else fails at once with its
// path named, and stays.
TEST(SpecialFiles, ReadCopyAndWriteOnlyRegularFiles) {
    TempHome home;
    const fs::path fifo = home.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A link to a character device. Following it reaches a device, not a regular file.
    fs::create_symlink("/dev/zero", home.path() / "zero");
    FileDescriptor socket = bound_socket(home.path() / "socket");
    write_file(home.path() / "text", "h\xC3\xA9llo");
    write_file(home.path() / "latin1", "h\xE9llo");
    struct Case {
        const char* name;
        uint64_t offset;
        Result<std::string> text;
    };
    // The refusal names the full path, so cases append their own name after this prefix.
    const std::string not_regular = "Not a regular file: " + home.path().string() + "/";
    const Case cases[] = {
        {"fifo", 0, fail(not_regular + "fifo")},
        {"zero", 0, fail(not_regular + "zero")},
        {"socket", 0, fail(not_regular + "socket")},
        {"", 0, fail("Is a directory (os error 21)")},
        {"missing", 0, fail("No such file or directory (os error 2)")},
        {"latin1", 0, fail("stream did not contain valid UTF-8")},
        {"text", 0, "h\xC3\xA9llo"},
        {"text", 3, "llo"},
        {"text", 2, fail("stream did not contain valid UTF-8")},
        {"text", 99, ""},
    };
    // A 64-byte cap exceeds every file here, so no case is cut down to a tail.
    for (const Case& c : cases) {
        EXPECT_EQ(read_text_tail(home.path() / c.name, c.offset, 64), c.text) << c.name << c.offset;
        // The whole-file read is only compared for offset 0, where it must match the tail read
        // exactly.
        if (c.offset == 0) {
            EXPECT_EQ(read_text_file(home.path() / c.name), c.text) << c.name;
        }
    }

    for (const char* special : {"fifo", "zero", "socket"}) {
        const fs::path path = home.path() / special;
        const std::string refused = not_regular + special;
        // Each special file is refused both as the copy source and as its target. atomic_write and
        // open for append refuse it too.
        EXPECT_EQ(copy_file_contents(path, home.path() / "copy").error(), refused);
        EXPECT_EQ(copy_file_contents(home.path() / "text", path).error(), refused);
        EXPECT_EQ(atomic_write(path, "new").error(), refused);
        EXPECT_FALSE(open_regular_for_append(path)) << special;
    }
    // The refused copies create nothing at the target.
    EXPECT_FALSE(fs::exists(home.path() / "copy"));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(fs::read_symlink(home.path() / "zero"), "/dev/zero");
    // A FIFO that has a reader is still no file to append to.
    FileDescriptor reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    // With a reader present, opening the FIFO to write would succeed, so the refusal must come
    // from the file's type.
    EXPECT_FALSE(open_regular_for_append(fifo));
    EXPECT_TRUE(open_regular_for_append(home.path() / "text"));
}

// A whole-file read takes up to the cap and refuses anything longer at once, by its length;
// a sparse file makes that length without the disk space.
TEST(ReadTextFile, RefusesAFileLargerThanTheCap) {
    TempHome home;
    const fs::path at_cap = home.path() / "at-cap.json";
    const fs::path past_cap = home.path() / "past-cap.json";
    const fs::path huge = home.path() / "huge.json";
    for (const auto& [path, length] : {std::pair{at_cap, kMaxReadBytes},
                                       std::pair{past_cap, kMaxReadBytes + 1},
                                       std::pair{huge, uint64_t{3} << 30}}) {
        write_file(path, "");
        // truncate extends the empty file with a hole, giving it the full length without writing
        // data.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(length)), 0) << path;
    }
    auto whole = read_text_file(at_cap);
    ASSERT_TRUE(whole) << whole.error();
    // A file of exactly kMaxReadBytes is still read whole; one byte more is refused.
    EXPECT_EQ(whole->size(), kMaxReadBytes);
    EXPECT_EQ(read_text_file(past_cap), fail(too_large_text(past_cap)));
    // This message is checked literally, while past_cap is checked through too_large_text.
    EXPECT_EQ(read_text_file(huge), fail("File is too large to read: " + huge.string()));
}

// Past `max_bytes` the tail read answers the last part, from the first line that starts in
// it; a part without a line break starts at its first whole character.
TEST(ReadTextTail, ALongTailIsItsLastPartFromALineStart) {
    TempHome home;
    write_file(home.path() / "lines", "a\nbb\nccc\n");
    // Seven bytes with no line break, so the tail cannot start at a line and starts at its first
    // whole character.
    write_file(home.path() / "one line", "x\xC3\xA9\xC3\xA9\xC3\xA9");
    struct Case {
        const char* name;
        uint64_t offset;
        uint64_t max_bytes;
        const char* text;
    };
    const Case cases[] = {
        {"lines", 0, 9, "a\nbb\nccc\n"},   // all of it fits
        {"lines", 0, 8, "bb\nccc\n"},       // "\nbb\nccc\n": the line after the break
        {"lines", 0, 7, "bb\nccc\n"},       // "bb\nccc\n" starts a line itself
        {"lines", 0, 6, "ccc\n"},            // "b\nccc\n"
        {"lines", 5, 6, "ccc\n"},            // from the offset, which fits
        {"lines", 4, 3, ""},                 // "cc\n": its one line began before it
        {"lines", 20, 3, ""},
        {"one line", 0, 4, "\xC3\xA9\xC3\xA9"},  // "\xA9\xC3\xA9\xC3\xA9" less its first byte
        {"one line", 0, 3, "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_text_tail(home.path() / c.name, c.offset, c.max_bytes), c.text)
            << c.name << " " << c.offset << " " << c.max_bytes;
    }
}

// Every temporary file is the owner's alone until its last byte is written; only then does
// it get the mode the finished file has.
TEST(TemporaryFiles, OwnerOnlyUntilWrittenThenTheFinalMode) {
    TempHome home;
    // With umask 027, a new file made with 0666 gets 0640.
    ScopedUmask mask(027);
    const fs::path old_file = home.path() / "old";
    write_file(old_file, "old");
    ::chmod(old_file.c_str(), 0644);
    struct Case {
        const char* name;
        std::function<bool()> write;
        fs::path made;
        unsigned mode;
    };
    const Case cases[] = {
        {"replaced file keeps its mode", [&] { return bool(atomic_write(old_file, "new")); },
         old_file, 0644},
        {"mode given", [&] { return bool(atomic_write(home.path() / "given", "x", 0755)); },
         home.path() / "given", 0755},
        {"new file: 0666 less the umask",
         [&] { return bool(atomic_write(home.path() / "new", "x")); }, home.path() / "new", 0640},
        {"copy keeps the source's mode",
         [&] { return bool(copy_file_new(old_file, home.path() / "copy", CopyGroup::Source)); },
         home.path() / "copy", 0644},
    };
    // TempFileWrites records each temporary file the helpers create with its mode at creation.
    // take() returns the records so far, so each case sees only its own.
    TempFileWrites writes;
    for (const Case& c : cases) {
        ASSERT_TRUE(c.write()) << c.name;
        const std::vector<TempFileWrites::Written> written = writes.take();
        ASSERT_EQ(written.size(), 1u) << c.name;
        // Every temporary file starts owner-only, whatever mode the finished file gets.
        EXPECT_EQ(written[0].mode, 0600u) << c.name;
        // The final mode is checked on the finished path after the write or copy.
        EXPECT_EQ(mode_of(c.made), c.mode) << c.name;
    }
}

TEST(CopyDirRecursive, CopiesFilesWithModesAndFollowsFileLinks) {
    TempHome home;
    fs::path source = home.path() / "src";
    fs::path target = home.path() / "out/dst";
    write_file(source / "a.txt", "a");
    write_file(source / "deep/er/b.sh", "b");
    ::chmod((source / "deep/er/b.sh").c_str(), 0750);
    write_file(home.path() / "elsewhere.txt", "linked");
    fs::create_symlink(home.path() / "elsewhere.txt", source / "link.txt");
    // This also creates out/dst. The existing, longer a.txt must end up exactly "a", so an
    // overwritten file is truncated, not patched.
    write_file(target / "a.txt", "old contents that are longer");

    ASSERT_TRUE(copy_dir_recursive(source, target));
    EXPECT_EQ(read_file_text(target / "a.txt"), "a");
    EXPECT_EQ(read_file_text(target / "deep/er/b.sh"), "b");
    struct stat info {};
    ASSERT_EQ(::stat((target / "deep/er/b.sh").c_str(), &info), 0);
    // Mode bits of a nested file survive the copy.
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    // A link to a file is followed and its contents copied, not the link itself.
    EXPECT_FALSE(fs::is_symlink(target / "link.txt"));
    EXPECT_EQ(read_file_text(target / "link.txt"), "linked");

    // A link to a folder is copied as a file, which fails.
    fs::create_directory_symlink(source / "deep", source / "folder-link");
    // The failure text is only checked to be non-empty.
    auto failed = copy_dir_recursive(source, home.path() / "again");
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());

    EXPECT_EQ(copy_dir_recursive(home.path() / "missing", home.path() / "x").error(),
              "No such file or directory (os error 2)");
}

TEST(CopyTreeMissing, MergesFoldersAndNeverOverwrites) {
    TempHome home;
    const fs::path source = home.path() / "old";
    const fs::path target = home.path() / "new";
    write_file(source / "tools/env/bin/tool", "#!/bin/sh\n");
    ::chmod((source / "tools/env/bin/tool").c_str(), 0751);
    // This file exists on both sides with different contents, to show that the target side wins.
    write_file(source / "tools/shared.txt", "old");
    write_file(source / "top.txt", "top");
    // Already present in the target, so the merge must keep "new".
    write_file(target / "tools/shared.txt", "new");
    fs::create_symlink(source / "top.txt", source / "link.txt");

    auto copied = copy_tree_missing(source, target);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(read_file_text(target / "tools/shared.txt"), "new");
    EXPECT_EQ(read_file_text(target / "tools/env/bin/tool"), "#!/bin/sh\n");
    // The executable mode 0751 is carried over.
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
    // A missing source is a success that creates nothing, not even the target folder.
    EXPECT_TRUE(copy_tree_missing(home.path() / "absent", home.path() / "target"));
    EXPECT_FALSE(fs::exists(home.path() / "target"));
    // An existing but empty source still creates the target.
    fs::create_directories(home.path() / "empty");
    // The missing parent "made" is created along with the target.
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
    // The cases share one source folder and run in order. Each arrange adds to what the previous
    // one left.
    const Case cases[] = {
        {"target through a file", [] {}, home.path() / "file/target",
         "Not a directory (os error 20)"},
        {"link to a folder",
         [&] { fs::create_directory_symlink(home.path(), source / "dir-link"); },
         home.path() / "t1",
         "the source path is neither a regular file nor a symlink to a regular file"},
        {"dangling link",
         [&] {
             // The folder link from the previous case is removed, so only the dangling link can
             // fail this run.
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
