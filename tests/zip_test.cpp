/*
 * Tests extract_zip against archives built in memory by make_zip. The archives cover mixed
 * compression methods, names that would leave the target, Unix mode and symlink bits, name
 * encodings, central directory order, ZIP64 records, empty archives, broken or unsupported
 * archives and disk-number fields. Each case extracts into a fresh TempHome, so nothing carries
 * over between cases. The failure cases check both the exact error text and which files remain,
 * which pins down that extraction stops at the failing entry but keeps what it already wrote.
 */
#include "foundry/zip.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support/test_env.hpp"
#include "support/zip_fixture.hpp"

namespace tavrin::testing {
namespace {

// Appends seed plus (i * 7919 % 1000) and a newline until the text reaches 40000 bytes, so the
// result is just over that size. For seed "z" the lines are "z0", "z919" and "z838".
std::string big_text(const std::string& seed) {
    std::string out;
    for (int i = 0; out.size() < 40000; ++i) out += seed + std::to_string(i * 7919 % 1000) + "\n";
    return out;
}

// The 07777 mask drops the file-type bits of st_mode and keeps only permissions, setuid, setgid
// and sticky.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(ExtractZip, WritesFoldersFilesAndEveryMethodSkippingUnsafeNames) {
    TempHome home;
    fs::path target = home.path() / "out" / "module";
    std::string deflated = big_text("deflate"), bzipped = big_text("bzip2"),
                zstded = big_text("zstd");
    // Method ids follow the ZIP format: 0 is stored, 8 deflate, 12 bzip2 and 93 zstd. The top 16
    // bits of external_attributes carry a Unix mode: 0100755 is an executable regular file and
    // 0120777 a symlink. Flag 0x0800 marks the name as UTF-8.
    std::string zip = make_zip({
        {.name = "dist/", .content = "", .method = 0},
        {.name = "dist/index.js", .content = deflated, .method = 8},
        {.name = "README.md", .content = "read me\n", .method = 0},
        {.name = "../evil.js", .content = "evil", .method = 0},
        {.name = "a/b/c.txt", .content = bzipped, .method = 12},
        {.name = "x/../../evil.js", .content = "evil", .method = 8},
        {.name = "/tmp/evil.js", .content = "evil", .method = 0},
        {.name = "a..b/file", .content = zstded, .method = 93},
        {.name = "bin/tool",
         .content = "#!/bin/sh\n",
         .method = 0,
         .external_attributes = 0100755u << 16},
        {.name = "link",
         .content = "dist/index.js",
         .method = 0,
         .external_attributes = 0120777u << 16},
        {.name = "empty.txt", .content = "", .method = 8},
        {.name = "caf\x82.txt", .content = "cp437", .method = 0},
        {.name = "\xc3\xbc.txt", .content = "utf8", .method = 0, .flags = 0x0800},
    });
    // Fixes the umask so the modes checked below do not depend on the caller's environment. The
    // old mask is restored straight after the call.
    mode_t old_mask = ::umask(022);
    auto result = extract_zip(zip, target);
    ::umask(old_mask);
    ASSERT_TRUE(result) << result.error();

    EXPECT_TRUE(fs::is_directory(target / "dist"));
    EXPECT_EQ(read_file_text(target / "dist/index.js"), deflated);
    EXPECT_EQ(read_file_text(target / "README.md"), "read me\n");
    EXPECT_EQ(read_file_text(target / "a/b/c.txt"), bzipped);
    EXPECT_EQ(read_file_text(target / "a..b/file"), zstded);
    // The symlink entry must come out as a regular file whose text is the link target, not as a
    // real link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / "link")));
    EXPECT_EQ(read_file_text(target / "link"), "dist/index.js");
    EXPECT_TRUE(fs::is_regular_file(target / "empty.txt"));
    // The name without the UTF-8 flag is read as CP437, and the file must appear under this UTF-8
    // name.
    EXPECT_EQ(read_file_text(target / "caf\xc3\xa9.txt"), "cp437");
    EXPECT_EQ(read_file_text(target / "\xc3\xbc.txt"), "utf8");
    // With umask 022 both files end at 0644, so the archive's 0755 for bin/tool is not applied.
    EXPECT_EQ(mode_of(target / "bin/tool"), 0644u);
    EXPECT_EQ(mode_of(target / "README.md"), 0644u);
    // Plain, nested and absolute escapes must all be skipped without failing the extraction.
    // "a..b" above is still kept, because ".." there sits inside one component.
    EXPECT_FALSE(fs::exists(home.path() / "out" / "evil.js"));
    EXPECT_FALSE(fs::exists(target / "evil.js"));
    EXPECT_FALSE(fs::exists("/tmp/evil.js"));
}

TEST(ExtractZip, FollowsTheCentralDirectoryAndReadsZip64) {
    TempHome home;
    // Offsets put "first" before "second"; the directory lists them the other way round,
    // so the later directory entry is the one left on disk.
    std::string reordered = make_zip(
        {{.name = "same.txt", .content = "first"}, {.name = "same.txt", .content = "second"}},
        {.directory_order = {1, 0}});
    ASSERT_TRUE(extract_zip(reordered, home.path() / "r"));
    EXPECT_EQ(read_file_text(home.path() / "r/same.txt"), "first");

    // ZIP64 records with a folder entry, a deflate entry and a zstd entry, each big_text output
    // passing 40000 bytes.
    std::string zip64 = make_zip({{.name = "dir/", .method = 0},
                                  {.name = "dir/big.txt", .content = big_text("z64"), .method = 8},
                                  {.name = "dir/z.bin", .content = big_text("zs"), .method = 93}},
                                 {.zip64 = true});
    auto result = extract_zip(zip64, home.path() / "z");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_file_text(home.path() / "z/dir/big.txt"), big_text("z64"));
    EXPECT_EQ(read_file_text(home.path() / "z/dir/z.bin"), big_text("zs"));

    // An archive with no entries succeeds and must not even create the target folder.
    std::string empty = make_zip({});
    ASSERT_TRUE(extract_zip(empty, home.path() / "e"));
    EXPECT_FALSE(fs::exists(home.path() / "e"));
}

struct FailureCase {
    std::string label;
    // A factory, so each case builds its archive inside its own loop pass.
    std::function<std::string()> archive;
    std::string error;
    std::vector<std::pair<std::string, std::string>> written;  // files and content afterwards
};

TEST(ExtractZip, FailuresEndTheExtractionAndKeepWhatWasWritten) {
    // Stored first entry, written before the failing entry, so every case shows whether earlier
    // output survives.
    const ZipEntrySpec first{.name = "first.txt", .content = "one", .method = 0};
    std::vector<FailureCase> cases = {
        {"not a zip",
         [] { return std::string(1000, 'x'); },
         "invalid Zip archive: Could not find central directory end",
         {}},
        {"truncated",
         [&] { return make_zip({first}).substr(0, 30); },
         "invalid Zip archive: Could not find central directory end",
         {}},
        {"multi-disk",
         [&] {
             // The classic end record's disk fields are set to {1, 0}, which alone must be refused
             // as multi-disk.
             return make_zip({first}, {.end_disks = {1, 0}});
         },
         "unsupported Zip archive: Support for multi-disk files is not implemented",
         {}},
        {"damaged local header",
         [&] {
             std::string zip = make_zip({first, {.name = "second.txt", .content = "2"}});
             // The fixed part of a local header is 30 bytes long, so 30 bytes before the name's
             // first occurrence is the first signature byte; overwriting it breaks that header
             // only.
             zip[zip.find("second.txt") - 30] = 'X';
             return zip;
         },
         "invalid Zip archive: Invalid local file header",
         {{"first.txt", "one"}}},
        {"encrypted",
         [&] {
             // Flag bit 0 marks the entry as encrypted.
             return make_zip({first, {.name = "e.txt", .content = "x", .flags = 1}});
         },
         "unsupported Zip archive: Password required to decrypt file",
         {{"first.txt", "one"}}},
        {"encrypted with an unsafe name",
         [&] {
             // The encryption error wins over skipping the unsafe name, so encryption is checked
             // before the name is judged.
             return make_zip({first, {.name = "../e.txt", .content = "x", .flags = 1}});
         },
         "unsupported Zip archive: Password required to decrypt file",
         {{"first.txt", "one"}}},
        {"lzma",
         [&] {
             // Method 14 is LZMA, which the extractor must reject.
             return make_zip({first, {.name = "l.txt", .content = "x", .method = 14}});
         },
         "unsupported Zip archive: Compression method not supported",
         {{"first.txt", "one"}}},
        {"wrong checksum",
         [&] {
             // The checksum is only judged after the whole file is written, so bad.txt stays with
             // full content and after.txt is never reached.
             return make_zip({first,
                              {.name = "bad.txt", .content = big_text("crc"), .crc = 1234},
                              {.name = "after.txt", .content = "3"}});
         },
         "Invalid checksum",
         {{"first.txt", "one"}, {"bad.txt", big_text("crc")}}},
        {"wrong checksum, stored",
         [&] {
             return make_zip({first, {.name = "bad.txt", .content = "abc", .method = 0, .crc = 7}});
         },
         "Invalid checksum",
         {{"first.txt", "one"}, {"bad.txt", "abc"}}},
        {"stored data longer than its recorded size",
         [&] {
             // The stored data is 132 bytes longer than the recorded 50000, and the error reports
             // both counts.
             return make_zip({first,
                              {.name = "s.txt",
                               .content = std::string(50132, 's'),
                               .method = 0,
                               .uncompressed_size = 50000},
                              {.name = "after.txt", .content = "3"}});
         },
         "ZIP uncompressed data is wrong size (read 50132, expected 50000)",
         {{"first.txt", "one"}}},
        {"corrupt deflate",
         [&] {
             std::string zip = make_zip({first, {.name = "d.txt", .content = big_text("d")}});
             // The byte after the name's first occurrence, where the local header's data starts if
             // no extra field follows; 8 bytes of 0xff there corrupt the deflate stream.
             size_t data = zip.find("d.txt") + 5;
             for (size_t i = 0; i < 8; ++i) zip[data + i] = '\xff';
             return zip;
         },
         "corrupt deflate stream",
         {{"first.txt", "one"}}},
        {"a file where a folder must go",
         [&] {
             // first.txt is already a file, so making it a folder fails with the system's ENOTDIR
             // text, error 20.
             return make_zip({first, {.name = "first.txt/inner.txt", .content = "x"}});
         },
         "Not a directory (os error 20)",
         {{"first.txt", "one"}}},
    };
    for (const FailureCase& c : cases) {
        TempHome home;
        fs::path target = home.path() / "target";
        auto result = extract_zip(c.archive(), target);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error(), c.error) << c.label;
        for (const auto& [name, content] : c.written) {
            EXPECT_TRUE(fs::is_regular_file(target / name)) << c.label << ": " << name;
            std::string got = read_file_text(target / name);
            EXPECT_TRUE(got == content) << c.label << ": " << name << " holds " << got.size()
                                        << " of " << content.size() << " bytes";
        }
        // When no file should survive, the target folder must not exist either.
        if (c.written.empty()) {
            EXPECT_FALSE(fs::exists(target)) << c.label;
        }
        // after.txt follows the failing entry in some archives and must never be written.
        EXPECT_FALSE(fs::exists(target / "after.txt")) << c.label;
    }
}

TEST(ExtractZip, RefusesEveryArchiveNamingAnotherDisk) {
    struct DiskCase {
        std::string label;
        ZipOptions options;
    };
    std::vector<DiskCase> cases = {
        {"last part of a split archive", {.end_disks = {2, 2}}},
        {"directory on another disk", {.end_disks = {0, 1}}},
        {"ZIP64 end record on another disk", {.zip64 = true, .zip64_record_disk = 1}},
        {"ZIP64 locator counting two disks", {.zip64 = true, .total_disks = 2}},
        {"ZIP64 end record on disk 2", {.zip64 = true, .zip64_disks = {2, 2}}},
        {"ZIP64 directory on another disk", {.zip64 = true, .zip64_disks = {0, 1}}},
        {"ZIP64 archive whose classic record names disk 1", {.zip64 = true, .end_disks = {1, 1}}},
    };
    const std::vector<ZipEntrySpec> entries = {{.name = "a.txt", .content = "a"}};
    for (const DiskCase& c : cases) {
        TempHome home;
        auto result = extract_zip(make_zip(entries, c.options), home.path() / "target");
        // Checked for every case, extracted or not, so refusal must happen before anything is
        // created.
        EXPECT_FALSE(fs::exists(home.path() / "target")) << c.label;
        // ADD_FAILURE with continue, rather than an assert, lets the remaining cases run and
        // avoids reading error() from a success.
        if (result) {
            ADD_FAILURE() << c.label << ": extracted";
            continue;
        }
        EXPECT_EQ(result.error(),
                  "unsupported Zip archive: Support for multi-disk files is not implemented")
            << c.label;
    }

    // A ZIP64 archive may leave its classic disk fields at 0xFFFF for the ZIP64 record.
    TempHome home;
    // 0xFFFF in the classic disk fields defers to the ZIP64 record, so this archive is single-disk
    // and must extract.
    auto result = extract_zip(make_zip(entries, {.zip64 = true, .end_disks = {0xFFFF, 0xFFFF}}),
                              home.path() / "target");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_file_text(home.path() / "target/a.txt"), "a");
}

}  // namespace
}  // namespace tavrin::testing
