#pragma once
// Digests over OpenSSL's libcrypto, as lower-case hex.
#include <string>
#include <string_view>

namespace tavrin {

/// SHA-256 of the bytes, 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);
/// MD5 of the bytes, 32 lower-case hex digits.
std::string md5_hex(std::string_view bytes);

}  // namespace tavrin
