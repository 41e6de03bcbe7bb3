// Small media files made by the tests themselves: images built byte by byte
// (valid PNG, GIF and JPEG headers, and damaged variants), videos and images
// made by ffmpeg, and stand-in programs placed on PATH.
#pragma once

#include "support/temp_env.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace vmer::testing {

inline std::string BigEndian32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

inline std::string PngChunk(const std::string& type, const std::string& data) {
  std::string typed = type + data;
  auto crc = static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
  return BigEndian32(static_cast<std::uint32_t>(data.size())) + typed + BigEndian32(crc);
}

inline std::string PngIHDR(std::uint32_t width, std::uint32_t height, int depth = 8,
                           int colour = 0) {
  return BigEndian32(width) + BigEndian32(height) + static_cast<char>(depth) +
         static_cast<char>(colour) + std::string(3, '\0');
}

// A complete 8-bit greyscale PNG. With padTo, a text chunk makes the file
// exactly that many bytes long (when it is large enough).
inline std::string PngBytes(std::uint32_t width, std::uint32_t height, std::size_t padTo = 0) {
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) raw += std::string(1 + width, '\0');
  uLongf packedSize = compressBound(raw.size());
  std::string packed(packedSize, '\0');
  ::compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
             reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(packedSize);
  std::string head =
      "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", PngIHDR(width, height)) + PngChunk("IDAT", packed);
  std::string tail = PngChunk("IEND", "");
  const std::size_t bare = head.size() + tail.size();
  if (padTo >= bare + 14) {
    head += PngChunk("tEXt", std::string("c\0", 2) + std::string(padTo - bare - 14, 'x'));
  }
  return head + tail;
}

inline std::string Le16(unsigned v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// A complete one-colour GIF89a of the given size.
inline std::string GifBytes(unsigned width, unsigned height) {
  return "GIF89a" + Le16(width) + Le16(height) + std::string("\x80\x00\x00", 3) +
         std::string("\xff\xff\xff\x00\x00\x00", 6) + "," + Le16(0) + Le16(0) + Le16(width) +
         Le16(height) + std::string("\x00\x02\x02\x44\x01\x00;", 7);
}

inline std::string JpegSegment(unsigned char marker, const std::string& data) {
  return std::string{'\xff', static_cast<char>(marker)} +
         static_cast<char>((data.size() + 2) >> 8) + static_cast<char>((data.size() + 2) & 0xFF) +
         data;
}

inline std::string JpegFrame(unsigned width, unsigned height, int components = 3,
                             int precision = 8) {
  std::string sof{static_cast<char>(precision),     static_cast<char>(height >> 8),
                  static_cast<char>(height & 0xFF), static_cast<char>(width >> 8),
                  static_cast<char>(width & 0xFF),  static_cast<char>(components)};
  for (int i = 0; i < components; ++i) sof += std::string{static_cast<char>(i + 1), '\x11', '\0'};
  return sof;
}

// The segments of a baseline JPEG around a frame header: start, JFIF,
// optional extra segments (EXIF and the like), tables, frame, scan, end.
inline std::string JpegBytes(unsigned width, unsigned height, const std::string& beforeFrame = "",
                             unsigned char frameMarker = 0xC0) {
  return std::string("\xff\xd8", 2) +
         JpegSegment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)) + beforeFrame +
         JpegSegment(0xDB, std::string(65, '\1')) +
         JpegSegment(frameMarker, JpegFrame(width, height)) +
         JpegSegment(0xC4, std::string(20, '\0')) +
         JpegSegment(0xDA, std::string("\3\1\0\2\x11\3\x11\0\x3f\0", 10)) + "\x12\x34\xff\x00" +
         std::string("\xff\xd9", 2);
}

// Runs a program with arguments; true on exit status 0.
inline bool RunProgram(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool HaveFFmpeg() {
  return RunProgram({"ffmpeg", "-v", "quiet", "-version"}) &&
         RunProgram({"ffprobe", "-v", "quiet", "-version"});
}

// A short test-pattern video made by ffmpeg; the container follows the
// extension of path.
inline bool MakeVideo(const std::string& path, const std::string& size = "320x240",
                      const std::string& seconds = "1") {
  return RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc=size=" + size + ":rate=10", "-t", seconds, "-pix_fmt", "yuv420p",
                     path});
}

// A one-frame image made by ffmpeg; the format follows the extension.
inline bool MakeImage(const std::string& path, const std::string& size) {
  return RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=" + size,
                     "-frames:v", "1", path});
}

// Writes an executable shell script named name into dir.
inline std::string WriteScript(const std::string& dir, const std::string& name,
                               const std::string& body) {
  std::string path = dir + "/" + name;
  WriteFile(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace vmer::testing
