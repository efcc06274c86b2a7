/*
 * Hashes bytes in one EVP_Digest call and spells the digest as lower-case hex; the SHA-256 and MD5
 * entry points differ only in the algorithm they pass.
 */
#include "support/digest.hpp"

#include <openssl/evp.h>

namespace tavrin {

namespace {

std::string digest_hex(const EVP_MD* kind, std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &size, kind, nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        // High nibble first, so byte 0x3c becomes "3c".
        text += hex[out[i] >> 4];
        text += hex[out[i] & 15];
    }
    return text;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) { return digest_hex(EVP_sha256(), bytes); }

std::string md5_hex(std::string_view bytes) { return digest_hex(EVP_md5(), bytes); }

}  // namespace tavrin
