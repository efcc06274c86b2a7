// Driver of bench/json_reader.
//   json_reader_driver [ROUNDS]
// For documents of about 100 KB, 1 MB and 10 MB shaped like a release service's reply,
// reads the same values written on one line and one per line with parse_json_tree, and
// the same bytes with nlohmann::json::parse, and prints the best of ROUNDS times and the
// ratios (one line / one per line, ours / nlohmann).
// Then runs every reader of JSON from outside the program on documents of 10,000 and of
// 40,000 entries (small objects side by side, where a reader that looks back over what it
// has read shows), and prints per reader the best of ROUNDS times and their ratio, which
// is about 4 for a reader whose time is linear in its input.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "claude/claude_config.hpp"
#include "commands/vaults.hpp"
#include "foundry/locations.hpp"
#include "foundry/release.hpp"
#include "settings/settings.hpp"
#include "signin/oauth.hpp"
#include "support/json.hpp"
#include "support/json_tree.hpp"

namespace {

using tavrin::Json;
using tavrin::JsonNode;

// A latest-release reply with `assets` entries until its compact text reaches `size`.
std::string release_like(size_t size) {
    // A fixed seed, so each size always yields the same document for both readers.
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> number(0, 9'999'999);
    // The same uploader object is repeated inside every asset, as in a real reply.
    Json uploader = {{"login", "quorvel-bot"},
                     {"id", 41898282},
                     {"type", "Bot"},
                     {"site_admin", false},
                     {"avatar_url", "https://example.test/u/41898282?v=4"}};
    // The name and body carry escaped quotes, \r\n and multi-byte UTF-8 sequences, so both readers
    // must decode escapes and non-ASCII text.
    Json release = {
        {"tag_name", "v0.6.2"},
        {"name", "Foundry MCP v0.6.2 \xE2\x80\x94 bridge \"module\" and server"},
        {"draft", false},
        {"prerelease", false},
        {"created_at", "2024-06-01T12:00:00Z"},
        {"author", uploader},
        {"body", "## Changes\r\n- faster start-up\r\n- caf\xC3\xA9 \xF0\x9F\x9A\x80 fixes\r\n"},
        {"assets", Json::array()}};
    // A reference into `release`: assets are appended in place, and the reference stays valid
    // because `release` itself gains no members.
    Json& assets = release["assets"];
    // `written` counts each asset's compact length plus one for a separating comma. The first
    // asset has no comma, so the final text is one byte shorter than `written` and can end at size
    // - 1.
    size_t written = release.dump().size();
    for (int i = 0; written < size; ++i) {
        Json asset = {
            {"id", 170000000 + i},
            {"name", "foundry-mcp-bridge-" + std::to_string(i) + ".zip"},
            {"label", i % 3 == 0 ? Json(nullptr) : Json("Bridge \\ module")},
            {"uploader", uploader},
            {"content_type", "application/zip"},
            {"state", "uploaded"},
            {"size", number(random)},
            {"download_count", number(random) % 5000},
            {"score", number(random) / 1000.0},
            {"tags", {"zip", "bridge", i % 2 == 0}},
            {"browser_download_url",
             "https://example.test/releases/download/v0.6.2/asset-" + std::to_string(i) + ".zip"}};
        written += asset.dump().size() + 1;
        assets.push_back(std::move(asset));
    }
    return release.dump();
}

// The same text with a line break after every `[`, `{` and `,` outside strings: each
// value on a line of its own.
std::string one_per_line(const std::string& text) {
    // One extra byte for every 8 is a guess at the room the added line breaks need.
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        out += c;
        // Inside a string, a backslash copies the next character too, so in "a\"b" the escaped
        // quote does not end the string and no break is added there.
        if (in_string) {
            if (c == '\\') {
                out += text[++i];
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{' || c == ',') {
            out += '\n';
        }
    }
    return out;
}

// Converts our parse tree into Json, so its values can be compared with nlohmann's parse of the
// same text.
Json to_json(const JsonNode& node) {
    switch (node.kind) {
        case JsonNode::Kind::Null:
            return nullptr;
        case JsonNode::Kind::Boolean:
            return node.boolean;
        case JsonNode::Kind::Integer:
            return node.integer;
        case JsonNode::Kind::Unsigned:
            return node.unsigned_value;
        case JsonNode::Kind::Float:
            return node.floating;
        case JsonNode::Kind::String:
            return node.text;
        case JsonNode::Kind::Array: {
            Json out = Json::array();
            for (const JsonNode& item : node.items) out.push_back(to_json(item));
            return out;
        }
        case JsonNode::Kind::Object: {
            Json out = Json::object();
            // Members are assigned by key, so a repeated key keeps its last value.
            for (const auto& member : node.members) out[member.key] = to_json(member.value);
            return out;
        }
    }
    // Reached only for a kind outside the listed enumerators.
    return nullptr;
}

// Returns the fastest of `rounds` runs; main keeps rounds at 1 or more, so the 1e300 start is
// always replaced.
template <class Parse>
double best_ms(int rounds, Parse parse) {
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        parse();  // parses, then drops the result
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// A failed parse ends the program, so no timing ever includes a failed read.
void ours(const std::string& text) {
    auto tree = tavrin::parse_json_tree(text);
    if (!tree) {
        std::fprintf(stderr, "parse_json_tree: %s\n", tree.error().c_str());
        std::exit(1);
    }
}

void theirs(const std::string& text) {
    Json parsed = Json::parse(text);
    if (parsed.is_discarded()) std::exit(1);
}

namespace fs = std::filesystem;
using namespace tavrin;

[[noreturn]] void give_up(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// Creates the parent folders, replaces any earlier text, and ends the program when the flush
// fails.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) give_up("cannot write " + path.string());
}

// `count` members "{prefix}{i}" holding `entry(i)`, compact, without the braces.
std::string members(size_t count, const char* prefix, const std::function<Json(size_t)>& entry) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        out += Json(prefix + std::to_string(i)).dump() + ':' + entry(i).dump();
    }
    return out;
}

// PORT cycles through 30000 to 30999 as i grows.
Json server_entry(size_t i) {
    return {{"command", "/usr/local/bin/node"},
            {"args", {"server-" + std::to_string(i) + ".js", "--stdio"}},
            {"env", {{"PORT", std::to_string(30000 + i % 1000)}}}};
}

// One reader of outside JSON: `prepare` writes its input for `entries` entries (untimed),
// `read` reads it as the program does (timed) and fails when the answer is not the one the
// input implies.
struct Reader {
    // Printed as the row label.
    const char* name;
    // Untimed; writes a file or fills the in-memory text for `entries` entries.
    std::function<void(size_t entries)> prepare;
    // Timed; ends the program through give_up when the answer does not match `entries` or the
    // expected outcome.
    std::function<void(size_t entries)> read;
    // Set when a read deletes its input, so prepare has to run again before each later round.
    bool prepare_every_round = false;  // the read consumes its input
};

// All paths sit under `home`, which time_readers has already made HOME before calling this, so
// readers that take no path look in the same folder.
std::vector<Reader> readers(const fs::path& home) {
    const std::string url = "https://mcp.example.test/mcp";
    const fs::path support = home / "Library/Application Support";
    const fs::path claude = support / "Claude/claude_desktop_config.json";
    const fs::path obsidian = support / "obsidian/obsidian.json";
    const fs::path auth = home / ".mcp-auth/mcp-remote-0.1.0";
    // The token and lock files are named from endpoint_digest of the same URL that
    // has_local_tokens and cleanup_stale_oauth are given.
    const fs::path tokens = auth / (endpoint_digest(url) + "_tokens.json");
    const fs::path lock = auth / (endpoint_digest(url) + "_lock.json");
    // Filler members that pad a document whose meaningful fields stay fixed.
    auto extra = [](size_t entries) {
        return members(entries, "extra-", [](size_t i) { return Json{{"n", i}}; });
    };
    // Each lambda captures the shared_ptr by copy, so a reader's prepare and read work on one
    // string that outlives this function.
    auto shared = std::make_shared<std::string>();  // the text of the readers from memory
    return {
        {"Claude Desktop's config (read_claude_config)",
         [=](size_t entries) {
             // The read step checks that exactly `entries` servers came back.
             write_text(claude,
                        "{\"mcpServers\":{" + members(entries, "server-", server_entry) + "}}");
         },
         [=](size_t entries) {
             auto document = read_claude_config(claude);
             if (!document) give_up(document.error());
             if ((*document)["mcpServers"].size() != entries) give_up("Claude config: wrong count");
         }},
        {"obsidian.json (detect_obsidian_vaults)",
         [=](size_t entries) {
             // `home` here is the outer lambda's copy, captured by reference for the inner call.
             write_text(obsidian, "{\"vaults\":{" + members(entries, "vault-", [&](size_t i) {
                                      return Json{
                                          {"path", (home / "vaults" / std::to_string(i)).string()},
                                          {"ts", 1700000000000 + i},
                                          {"open", i == 0}};
                                  }) + "}}");
         },
         [=](size_t entries) {
             // The vault count must equal `entries`.
             if (detect_obsidian_vaults().size() != entries) give_up("obsidian.json: wrong count");
         }},
        {"options.json (parse_foundry_options)",
         [=](size_t entries) {
             *shared = "{\"dataPath\":\"/srv/foundry\"," + extra(entries) + "}";
         },
         [=](size_t) {
             // Only success is checked; the options carry no count to compare.
             auto options = parse_foundry_options(*shared);
             if (!options) give_up(options.error());
         }},
        {"a token file (has_local_tokens)",
         [=](size_t entries) {
             // The token comes after all the filler, so the reader must get through the whole
             // object to find it.
             write_text(tokens, "{" + extra(entries) + ",\"access_token\":\"token\"}");
         },
         [=](size_t) {
             if (!has_local_tokens(url).connected) give_up("token file: not signed in");
         }},
        {"a lock file (cleanup_stale_oauth)",
         [=](size_t entries) { write_text(lock, "{" + extra(entries) + ",\"pid\":0,\"port\":0}"); },
         [=](size_t) {
             // Pid 0 and port 0 are expected to mark the lock as stale, so it must be gone
             // afterwards. That is why this reader prepares every round.
             cleanup_stale_oauth(url);
             if (fs::exists(lock)) give_up("lock file: still there");
         },
         true},
        {"tavrin-settings.json (read_tavrin_settings)",
         [=](size_t entries) {
             // Half the vaults set use_mcpvault, so both values appear.
             Json vaults = Json::array();
             for (size_t i = 0; i < entries; ++i) {
                 vaults.push_back({{"path", "~/Vaults/" + std::to_string(i)},
                                   {"name", "Vault " + std::to_string(i)},
                                   {"use_mcpvault", i % 2 == 0}});
             }
             *shared = Json{{"companions", {{"obsidian", true}}},
                            {"obsidian", {{"vaults", vaults}, {"prefer_mcpvault", true}}}}
                           .dump();
         },
         [=](size_t entries) {
             auto settings = read_tavrin_settings(*shared);
             if (!settings) give_up(settings.error());
             // The settings must keep one vault per entry.
             if (settings->obsidian.vaults.size() != entries) give_up("settings: wrong count");
         }},
        {"a release reply (parse_github_release)",
         [=](size_t entries) {
             // Each asset has the three fields the release parser reads.
             Json assets = Json::array();
             for (size_t i = 0; i < entries; ++i) {
                 assets.push_back({{"name", "asset-" + std::to_string(i) + ".zip"},
                                   {"browser_download_url", "https://example.test/download/asset-" +
                                                                std::to_string(i) + ".zip"},
                                   {"size", 1000 + i}});
             }
             *shared = Json{{"tag_name", "v1.0.0"}, {"assets", assets}}.dump();
         },
         [=](size_t entries) {
             auto release = parse_github_release(*shared);
             if (!release) give_up(release.error());
             // Every asset must survive parsing.
             if (release->assets.size() != entries) give_up("release: wrong count");
         }},
    };
}

// Prepares once, untimed, for the first round. Later rounds prepare again only for readers that
// consume their input. Returns the fastest read.
double best_reader_ms(int rounds, const Reader& reader, size_t entries) {
    double best = 1e300;
    reader.prepare(entries);
    for (int round = 0; round < rounds; ++round) {
        if (round > 0 && reader.prepare_every_round) reader.prepare(entries);
        auto start = std::chrono::steady_clock::now();
        reader.read(entries);
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// Works in a fresh temporary folder. mkdtemp needs the trailing XXXXXX and fills it into the
// string's own buffer. HOME points there for the rest of the process, and the folder is removed at
// the end, ignoring errors.
void time_readers(int rounds) {
    std::string folder = (fs::temp_directory_path() / "json-reader-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) give_up("mkdtemp failed");
    const fs::path home = folder;
    ::setenv("HOME", folder.c_str(), 1);
    // A reader linear in its input shows a 40,000 / 10,000 ratio of about 4; a much larger ratio
    // points to rereading.
    constexpr size_t kEntries = 10'000;
    std::printf("\nEvery reader of outside JSON, %zu and %zu entries:\n", kEntries, 4 * kEntries);
    for (const Reader& reader : readers(home)) {
        // The 40,000-entry prepare overwrites the 10,000-entry files.
        double one = best_reader_ms(rounds, reader, kEntries);
        double four = best_reader_ms(rounds, reader, 4 * kEntries);
        std::printf("  %-46s %9.2f / %9.2f ms   4x / 1x: %.2f\n", reader.name, one, four,
                    four / one);
        std::fflush(stdout);
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    // A missing argument gives 5 rounds; 0 or non-numeric text (atoi gives 0) gives 1.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::pair<const char*, size_t> sizes[] = {
        {"100 KB", 100'000}, {"1 MB", 1'000'000}, {"10 MB", 10'000'000}};
    for (const auto& [label, size] : sizes) {
        std::string line = release_like(size);
        std::string lines = one_per_line(line);
        // Before any timing, our parses of both layouts and nlohmann's parse of the per-line text
        // must all equal nlohmann's parse of the compact text.
        Json expected = Json::parse(line);
        auto a = tavrin::parse_json_tree(line);
        auto b = tavrin::parse_json_tree(lines);
        if (!a || !b || to_json(*a) != expected || to_json(*b) != expected ||
            Json::parse(lines) != expected) {
            std::fprintf(stderr, "%s: the readers disagree on the values\n", label);
            return 1;
        }
        // Four timings per size: each reader on the one-line and on the per-line text.
        double ours_line = best_ms(rounds, [&] { ours(line); });
        double ours_lines = best_ms(rounds, [&] { ours(lines); });
        double theirs_line = best_ms(rounds, [&] { theirs(line); });
        double theirs_lines = best_ms(rounds, [&] { theirs(lines); });
        std::printf(
            "%-6s (%zu bytes on 1 line, %zu bytes on %zu lines): ours %.2f / %.2f ms, nlohmann "
            "%.2f / %.2f ms\n",
            label, line.size(), lines.size(),
            static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')) + 1, ours_line,
            ours_lines, theirs_line, theirs_lines);
        // A ratio below 1 means the first of the pair was faster.
        std::printf(
            "       one line / one per line: %.3f   ours / nlohmann: %.3f (one line), %.3f (one "
            "per line)\n",
            ours_line / ours_lines, ours_line / theirs_line, ours_lines / theirs_lines);
    }
    // Flushes so the size table is printed before the slower reader timings start.
    std::fflush(stdout);
    time_readers(rounds);
    return 0;
}
