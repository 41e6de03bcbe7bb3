#include "media/transfer.hpp"

namespace vmer::media {

core::Result<std::int64_t> Download(const std::string& url, int) {
  return core::Error::Plain("download " + url + ": not available yet");
}

core::Status PutFile(const std::string& url, const std::string&, int, std::int64_t) {
  return core::Error::Plain("upload " + url + ": not available yet");
}

}  // namespace vmer::media
