/*
 * Turns bytes from an OpenSSL digest or from the kernel's random source into lower-case
 * hexadecimal text through one shared encoder, two digits for each byte.
 */
#include "core/digest.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <stdexcept>

#include <sys/random.h>

namespace vmer::core {
namespace {

std::string HexOf(const unsigned char* bytes, std::size_t len) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (std::size_t i = 0; i < len; ++i) {
    // High half first, so the byte 0x3f becomes "3f".
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

std::string DigestHex(std::string_view bytes, const EVP_MD* kind) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, kind, nullptr);
  return HexOf(digest, len);
}

}  // namespace

std::string Sha1Hex(std::string_view bytes) { return DigestHex(bytes, EVP_sha1()); }
std::string Sha256Hex(std::string_view bytes) { return DigestHex(bytes, EVP_sha256()); }

std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  // getrandom may give fewer bytes than asked or be interrupted by a signal, so each turn
  // continues at got. A request for zero bytes returns an empty string without a call.
  while (got < bytes) {
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("no random bytes from the kernel");
    got += static_cast<std::size_t>(n);
  }
  return HexOf(reinterpret_cast<const unsigned char*>(raw.data()), bytes);
}

}  // namespace vmer::core
