// Digests of bytes as lower-case hexadecimal text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vmer::core {

// SHA-1 of bytes: 40 hexadecimal digits.
std::string Sha1Hex(std::string_view bytes);
// SHA-256 of bytes: 64 hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);
// bytes from the kernel's cryptographic random source, as 2 * bytes
// hexadecimal digits (identifiers a client cannot guess).
std::string RandomHex(std::size_t bytes);

}  // namespace vmer::core
