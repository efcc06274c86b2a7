// The asset store's exact-path lookup and decoding, and the packer that fills it.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "shell/asset_store.hpp"
#include "support/process.hpp"
#include "support/test_env.hpp"

namespace tavrin {
namespace {

// The buffer is sized to Brotli's worst case plus slack; the encoder then rewrites size to the
// real stream length, which the resize applies. 22 is the window size parameter.
std::string compress(const std::string& bytes) {
    size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                      reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

const uint8_t* bytes_of(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// A 32-byte digest encodes to 44 Base64 characters plus a terminating NUL, so a 64-byte buffer is
// large enough, and the returned length excludes the NUL.
std::string sha256_base64(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes_of(bytes), bytes.size(), digest);
    unsigned char encoded[64];
    int length = EVP_EncodeBlock(encoded, digest, sizeof digest);
    return std::string(reinterpret_cast<char*>(encoded), length);
}

TEST(AssetStore, ExactPathLookupDecodesEachEntry) {
    const std::string page = "<!doctype html><title>Quorvel Tavrin</title>";
    const std::string logo(5000, '\x89');
    const std::string page_stream = compress(page);
    const std::string logo_stream = compress(logo);
    // One stream is cut in half, and another has a single byte appended after an otherwise
    // complete stream.
    const std::string truncated = page_stream.substr(0, page_stream.size() / 2);
    const std::string trailing = page_stream + "x";
    const std::string garbage = "not a brotli stream at all";
    const AssetEntry entries[] = {
        {"/broken", bytes_of(garbage), garbage.size()},
        {"/companion-logos/quorvel.png", bytes_of(logo_stream), logo_stream.size()},
        {"/index.html", bytes_of(page_stream), page_stream.size()},
        {"/logo.png", bytes_of(logo_stream), logo_stream.size()},
        {"/trailing", bytes_of(trailing), trailing.size()},
        {"/truncated", bytes_of(truncated), truncated.size()},
    };
    const std::string_view hashes[] = {"'sha256-abc='"};
    AssetStore store(AssetTable{entries, hashes});

    // Lookups must return the decompressed bytes, not the stored stream.
    EXPECT_EQ(store.get("/index.html"), page);
    EXPECT_EQ(store.get("/logo.png"), logo);
    // Two keys that point at the same stream decode to equal contents.
    EXPECT_EQ(store.get("/companion-logos/quorvel.png"), store.get("/logo.png"));
    // Lookup uses the exact key, with no case folding, no added leading slash, no stripping of
    // query or fragment and no index fallback for "/". Each stream that fails to decode, whether
    // garbage, truncated or followed by trailing bytes, yields no value instead of partial output.
    for (const char* miss : {"/INDEX.HTML", "index.html", "/index.html?x=1", "/index.html#top", "/",
                             "", "/index.htm", "/index.html/", "/broken", "/truncated", "/trailing"}) {
        EXPECT_FALSE(store.get(miss)) << miss;
    }
    EXPECT_EQ(store.entries().size(), 6u);
    // The hashes given in the table are the ones reported for "/index.html".
    EXPECT_EQ(store.csp_hashes("/index.html"), (std::vector<std::string_view>{"'sha256-abc='"}));
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Both images hold the same 40000 bytes, so the packer is expected to store a single stream and
// point both keys at it.
TEST(AssetPacker, PacksEveryFileSharingIdenticalStreams) {
    testing::TempHome home;
    const auto dist = home.path() / "dist";
    const std::string script = "console.log('quorvel');\n";
    const std::string png(40000, 'P');
    testing::write_file(dist / "index.html", "<!doctype html>");
    testing::write_file(dist / "assets/index-X.js", script);
    testing::write_file(dist / "assets/index-X.css", "body{}");
    testing::write_file(dist / "logo.png", png);
    testing::write_file(dist / "companion-logos/quorvel.png", png);
    const auto out = home.path() / "out";
    // The packer is run with the source directory and four output paths, in this order: C++
    // source, binary blob, assembly file and JSON index.
    auto packed = run_process(TAVRIN_ASSET_PACKER_PATH,
                              {"assets", dist.string(), (out / "a.cpp").string(), (out / "a.bin").string(),
                               (out / "a.S").string(), (out / "a.json").string()});
    ASSERT_TRUE(packed) << packed.error();
    ASSERT_EQ(packed->code, 0) << packed->stdout_text << packed->stderr_text;

    auto index = nlohmann::json::parse(read_all(out / "a.json"));
    const std::string blob = read_all(out / "a.bin");
    std::vector<AssetEntry> entries;
    std::vector<std::string> key_storage;
    // All keys are collected before any entry is built, so the key vector stops growing before
    // entries are made from its elements.
    for (const auto& entry : index["entries"]) key_storage.push_back(entry["key"]);
    for (size_t i = 0; i < key_storage.size(); ++i) {
        const auto& entry = index["entries"][i];
        entries.push_back({key_storage[i], bytes_of(blob) + entry["offset"].get<size_t>(), entry["size"].get<size_t>()});
    }
    // Keys come out as slash-prefixed paths in lexicographic order, so index 2 is the quorvel
    // image and index 4 is the logo.
    EXPECT_EQ(key_storage, (std::vector<std::string>{"/assets/index-X.css", "/assets/index-X.js",
                                                     "/companion-logos/quorvel.png", "/index.html", "/logo.png"}));
    EXPECT_EQ(index["entries"][2]["offset"], index["entries"][4]["offset"]);
    // The whole blob is smaller than one raw image, which can only hold if both images share a
    // single compressed stream.
    EXPECT_LT(blob.size(), png.size());  // one stream for both images

    AssetStore store(AssetTable{entries, {}});
    EXPECT_EQ(store.get("/assets/index-X.js"), script);
    EXPECT_EQ(store.get("/logo.png"), png);
    EXPECT_EQ(store.get("/index.html"), "<!doctype html>");

    // The one .js file produces one hash of the form "'sha256-<base64>'", whose length is 8 + 44 +
    // 1 = 53 characters.
    ASSERT_EQ(index["script_hashes"].size(), 1u);
    EXPECT_EQ(index["script_hashes"][0], "'sha256-" + sha256_base64(script) + "'");
    EXPECT_EQ(index["script_hashes"][0].get<std::string>().size(), 53u);
    // The generated C++ source must name embedded_asset_table.
    EXPECT_NE(read_all(out / "a.cpp").find("embedded_asset_table"), std::string::npos);
}

}  // namespace
}  // namespace tavrin
