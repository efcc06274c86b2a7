// Driver of bench/json_reader.
//   json_reader_driver [ROUNDS]
// For documents of about 100 KB, 1 MB and 10 MB shaped like a release service's reply,
// reads the same values written on one line and one per line with parse_json_tree, and
// the same bytes with nlohmann::json::parse, and prints the best of ROUNDS times and the
// ratios (one line / one per line, ours / nlohmann).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "support/json.hpp"
#include "support/json_tree.hpp"

namespace {

using tavrin::Json;
using tavrin::JsonNode;

// A latest-release reply with `assets` entries until its compact text reaches `size`.
std::string release_like(size_t size) {
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> number(0, 9'999'999);
    Json uploader = {{"login", "quorvel-bot"},
                     {"id", 41898282},
                     {"type", "Bot"},
                     {"site_admin", false},
                     {"avatar_url", "https://example.test/u/41898282?v=4"}};
    Json release = {
        {"tag_name", "v0.6.2"},
        {"name", "Foundry MCP v0.6.2 \xE2\x80\x94 bridge \"module\" and server"},
        {"draft", false},
        {"prerelease", false},
        {"created_at", "2024-06-01T12:00:00Z"},
        {"author", uploader},
        {"body", "## Changes\r\n- faster start-up\r\n- caf\xC3\xA9 \xF0\x9F\x9A\x80 fixes\r\n"},
        {"assets", Json::array()}};
    Json& assets = release["assets"];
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
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        out += c;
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
            for (const auto& member : node.members) out[member.key] = to_json(member.value);
            return out;
        }
    }
    return nullptr;
}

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

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::pair<const char*, size_t> sizes[] = {
        {"100 KB", 100'000}, {"1 MB", 1'000'000}, {"10 MB", 10'000'000}};
    for (const auto& [label, size] : sizes) {
        std::string line = release_like(size);
        std::string lines = one_per_line(line);
        Json expected = Json::parse(line);
        auto a = tavrin::parse_json_tree(line);
        auto b = tavrin::parse_json_tree(lines);
        if (!a || !b || to_json(*a) != expected || to_json(*b) != expected ||
            Json::parse(lines) != expected) {
            std::fprintf(stderr, "%s: the readers disagree on the values\n", label);
            return 1;
        }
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
        std::printf(
            "       one line / one per line: %.3f   ours / nlohmann: %.3f (one line), %.3f (one "
            "per line)\n",
            ours_line / ours_lines, ours_line / theirs_line, ours_lines / theirs_lines);
    }
    return 0;
}
