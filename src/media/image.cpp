#include "media/image.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace vmer::media {
namespace {

// A JPEG's frame header follows its metadata segments; real files put it
// within the first megabytes. Scanning stops here so a file that is not
// what it claims is never read to its end.
constexpr std::uint64_t kJpegScanLimit = 64ull << 20;

// Sequential reading over a ReadAt with a small buffer.
class Cursor {
 public:
  explicit Cursor(const ReadAt& read) : read_(read) {}

  std::uint64_t Position() const { return pos_; }

  bool Byte(unsigned char& out) {
    if (next_ == end_ && !Fill()) return false;
    out = static_cast<unsigned char>(buf_[next_++]);
    ++pos_;
    return true;
  }

  bool Bytes(unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!Byte(out[i])) return false;
    }
    return true;
  }

  void Skip(std::uint64_t n) {
    std::uint64_t buffered = end_ - next_;
    if (n <= buffered) {
      next_ += n;
    } else {
      next_ = end_ = 0;
    }
    pos_ += n;
  }

 private:
  bool Fill() {
    next_ = 0;
    end_ = read_(pos_, buf_.data(), buf_.size());
    return end_ > 0;
  }

  const ReadAt& read_;
  std::array<char, 4096> buf_{};
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  std::uint64_t pos_ = 0;
};

std::uint32_t BigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

std::uint32_t Crc32(const unsigned char* data, std::size_t n) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// PNG: the signature, then the IHDR chunk with a valid checksum and a
// valid pairing of bit depth and colour type.
ImageSize Png(Cursor& in) {
  unsigned char chunk[8 + 13 + 4];
  if (!in.Bytes(chunk, sizeof chunk)) return {};
  if (BigEndian32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0) return {};
  if (Crc32(chunk + 4, 4 + 13) != BigEndian32(chunk + 21)) return {};
  const unsigned char* ihdr = chunk + 8;
  std::uint32_t width = BigEndian32(ihdr);
  std::uint32_t height = BigEndian32(ihdr + 4);
  unsigned depth = ihdr[8], colour = ihdr[9];
  bool depthOK = false;
  switch (colour) {
    case 0: depthOK = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
    case 3: depthOK = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
    case 2:
    case 4:
    case 6: depthOK = depth == 8 || depth == 16; break;
    default: break;
  }
  if (!depthOK || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] > 1) return {};
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return {};
  return {width, height};
}

// GIF: the logical screen size, with the global colour table it announces
// present in full.
ImageSize Gif(Cursor& in) {
  unsigned char screen[7];
  if (!in.Bytes(screen, sizeof screen)) return {};
  std::int64_t width = screen[0] | (screen[1] << 8);
  std::int64_t height = screen[2] | (screen[3] << 8);
  if (screen[4] & 0x80) {
    std::uint64_t tableBytes = 3u << ((screen[4] & 0x07) + 1);
    in.Skip(tableBytes - 1);
    unsigned char last;
    if (!in.Byte(last)) return {};
  }
  return {width, height};
}

bool SkipsSegment(unsigned char marker) {
  return marker == 0xC4 ||                      // Huffman tables
         marker == 0xCC ||                      // arithmetic coding conditioning
         marker == 0xDB ||                      // quantisation tables
         marker == 0xDD ||                      // restart interval
         (marker >= 0xE0 && marker <= 0xEF) ||  // application data (EXIF, JFIF, ...)
         marker == 0xFE;                        // comment
}

// JPEG: segments after the start marker until a baseline, extended or
// progressive frame header; any other frame kind, scan data before a frame
// header, or an unknown marker gives no dimensions.
ImageSize Jpeg(Cursor& in) {
  while (in.Position() < kJpegScanLimit) {
    unsigned char b;
    if (!in.Byte(b)) return {};
    if (b != 0xFF) continue;  // stray bytes between segments
    unsigned char marker;
    do {
      if (!in.Byte(marker)) return {};
    } while (marker == 0xFF);  // fill bytes
    if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
    unsigned char len[2];
    if (!in.Bytes(len, 2)) return {};
    const int length = (len[0] << 8) | len[1];
    if (length < 2) return {};
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      unsigned char sof[6];
      if (length < 8 || !in.Bytes(sof, sizeof sof)) return {};
      const int components = sof[5];
      if (sof[0] != 8) return {};
      if (components != 1 && components != 3 && components != 4) return {};
      if (length != 8 + 3 * components) return {};
      return {(sof[3] << 8) | sof[4], (sof[1] << 8) | sof[2]};
    }
    if (!SkipsSegment(marker)) return {};
    in.Skip(static_cast<std::uint64_t>(length - 2));
  }
  return {};
}

}  // namespace

ImageSize ImageDimensions(const ReadAt& read) {
  Cursor in(read);
  unsigned char head[8];
  if (!in.Bytes(head, 2)) return {};
  if (head[0] == 0xFF && head[1] == 0xD8) return Jpeg(in);
  if (!in.Bytes(head + 2, 4)) return {};
  if (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0) return Gif(in);
  if (!in.Bytes(head + 6, 2)) return {};
  if (std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return Png(in);
  return {};
}

ImageSize ImageDimensions(std::string_view bytes) {
  return ImageDimensions([bytes](std::uint64_t offset, char* buf, std::size_t n) -> std::size_t {
    if (offset >= bytes.size()) return 0;
    std::size_t count = std::min<std::uint64_t>(n, bytes.size() - offset);
    std::memcpy(buf, bytes.data() + offset, count);
    return count;
  });
}

ImageSize ImageFileDimensions(int fd) {
  return ImageDimensions([fd](std::uint64_t offset, char* buf, std::size_t n) {
    ssize_t got;
    do {
      got = ::pread(fd, buf, n, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got > 0 ? static_cast<std::size_t>(got) : std::size_t{0};
  });
}

}  // namespace vmer::media
