// Digests of bytes as lower-case hexadecimal text.
#pragma once

#include <string>
#include <string_view>

namespace vmer::core {

// SHA-1 of bytes: 40 hexadecimal digits.
std::string Sha1Hex(std::string_view bytes);
// SHA-256 of bytes: 64 hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace vmer::core
