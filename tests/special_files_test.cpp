// Special files where the program expects its files: a FIFO nobody writes to and a link to
// /dev/zero. Every command that reads or writes such a place answers at once, and the
// special file stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "support/input_cases.hpp"
#include "support/test_env.hpp"

namespace tavrin::testing {
namespace {

using namespace std::chrono_literals;

// A FIFO with no writer blocks an open for reading; a link to /dev/zero reads without end. A
// command that opens either of these naively would hang.
enum class Special { Fifo, DevZero };

void make_special(const fs::path& path, Special kind) {
    fs::create_directories(path.parent_path());
    if (kind == Special::Fifo) {
        // ASSERT inside a void helper returns only from the helper; the mode makes the FIFO
        // private to the user.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    } else {
        fs::create_symlink("/dev/zero", path);
    }
}

bool still_special(const fs::path& path, Special kind) {
    std::error_code error;
    // symlink_status does not follow links, so a link replaced by a regular file is caught. The
    // error_code overloads turn a missing path into false rather than an exception.
    if (kind == Special::Fifo) return fs::is_fifo(fs::symlink_status(path, error));
    return fs::is_symlink(fs::symlink_status(path, error)) &&
           fs::read_symlink(path, error) == "/dev/zero";
}

// The expected answer for a reader or writer that refuses the special file, naming its path.
std::string not_regular(const fs::path& path) {
    return err_line("Not a regular file: " + path.string());
}

TEST(SpecialFiles, EveryReaderAndWriterAnswersAtOnceAndLeavesThem) {
    auto log = [](const TempHome& home) { return home.log_file(); };
    // For cases whose answer does not depend on the path: appending to a special log still lets
    // detect_platform answer normally.
    auto fixed = [](std::string text) { return [text](const fs::path&) { return text; }; };
    std::vector<InputCase> cases = unreadable_input_cases(not_regular);
    const InputCase more[] = {
        {"save the settings", settings_file,
         {"save_selections", R"({"selections":{"companions":{}}})"}, not_regular},
        {"append to the log", log, {"--setup", "detect_platform"}, fixed("ok \"macos\"\n")},
        {"read the log", log, {"get_logs"}, not_regular},
        {"read the log's tail", log, {"get_log_tail", R"({"offset":0})"}, not_regular},
    };
    // Adds the settings and log places to the shared unreadable-input cases, so each case is tried
    // with both kinds of special file.
    cases.insert(cases.end(), std::begin(more), std::end(more));
    for (const InputCase& c : cases) {
        for (Special kind : {Special::Fifo, Special::DevZero}) {
            const std::string name =
                std::string(c.name) + (kind == Special::Fifo ? " (FIFO)" : " (/dev/zero)");
            TempHome home;
            const fs::path place = c.place(home);
            make_special(place, kind);
            // Counted before the command runs, so any backup, temporary or replacement file it
            // leaves shows up as an extra entry.
            const size_t entries = std::distance(fs::directory_iterator(place.parent_path()),
                                                 fs::directory_iterator());

            auto running = start_invoke(c.command);
            // A command that blocked on the FIFO or read /dev/zero without end gives no result
            // within this limit.
            auto result = running->wait(10s);
            ASSERT_TRUE(result) << name << ": no answer";
            EXPECT_EQ(result->stdout_text, c.answer(place)) << name;
            if (c.stays) {
                EXPECT_TRUE(still_special(place, kind)) << name;
                // No backup, no temporary file, no file in its place.
                EXPECT_EQ(std::distance(fs::directory_iterator(place.parent_path()),
                                        fs::directory_iterator()),
                          static_cast<long>(entries))
                    << name;
            } else {
                // Cases that do not keep the special file expect it removed, checked without
                // following the link.
                EXPECT_FALSE(fs::exists(fs::symlink_status(place))) << name;
            }
        }
    }
}

}  // namespace
}  // namespace tavrin::testing
