// Image dimensions from the header of a JPEG, PNG or GIF file, read from the
// first bytes only. Other formats and damaged headers give no dimensions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace vmer::media {

struct ImageSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// Reads up to n bytes at offset into buf and returns how many were read
// (fewer at the end of the data, 0 past it or on failure).
using ReadAt = std::function<std::size_t(std::uint64_t offset, char* buf, std::size_t n)>;

// Dimensions of the image the reader holds; 0 and 0 when they cannot be read.
ImageSize ImageDimensions(const ReadAt& read);
ImageSize ImageDimensions(std::string_view bytes);
// Dimensions of the image in an open file; 0 and 0 when it cannot be read.
ImageSize ImageFileDimensions(int fd);

}  // namespace vmer::media
