// Fuzzes the readers of outside input in media inspection: ffprobe's JSON
// report, the JPEG / PNG / GIF header readers, duration texts and the
// object names made from file names.
//
// Input: one byte choosing the reader, then the bytes it reads.
#include "check.hpp"
#include "media/image.hpp"
#include "media/names.hpp"
#include "media/probe.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using vmer::fuzz::Check;

bool AsciiNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto report = vmer::media::ReadProbeReport(input);
      if (report) Check(std::isfinite(report->duration), "probe duration is finite");
      break;
    }
    case 1: {
      auto dims = vmer::media::ImageDimensions(input);
      Check(dims.width >= 0 && dims.height >= 0, "dimensions are not negative");
      const bool known = input.starts_with("\xff\xd8") || input.starts_with("GIF8") ||
                         input.starts_with("\x89PNG");
      Check(known || (dims.width == 0 && dims.height == 0), "other formats give no dimensions");
      break;
    }
    case 2: {
      double seconds = vmer::media::ParseDurationSeconds(input);
      Check(std::isfinite(seconds), "duration text reads as a finite number");
      break;
    }
    default: {
      std::string stem = vmer::media::AsciiSafeFileStem(input);
      for (char c : stem) Check(AsciiNameChar(c), "safe stem holds only name characters");
      Check(stem.empty() || (stem.front() != '_' && stem.front() != '-'), "no leading separator");
      std::string name = vmer::media::UploadObjectName(input);
      Check(!name.empty(), "object name is never empty");
      vmer::media::RemoteFileName(std::string("https://h/") + std::string(input));
      break;
    }
  }
  return 0;
}
