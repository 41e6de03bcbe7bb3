/*
 * Hashes bytes in one OpenSSL call and spells the digest as hexadecimal text; the two public
 * functions differ only in the algorithm they pass.
 */
#include "core/digest.hpp"

#include <openssl/evp.h>

namespace vmer::core {
namespace {

std::string DigestHex(std::string_view bytes, const EVP_MD* kind) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, kind, nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, so byte 0x3A becomes "3a" and 20 bytes become 40 digits.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace

std::string Sha1Hex(std::string_view bytes) { return DigestHex(bytes, EVP_sha1()); }
std::string Sha256Hex(std::string_view bytes) { return DigestHex(bytes, EVP_sha256()); }

}  // namespace vmer::core
