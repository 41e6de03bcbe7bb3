/*
 * Matches the text byte for byte against three fixed spellings, so "Video" gives kOther rather
 * than an error.
 */
#include "platform/publish_type.hpp"

namespace vmer::platform {

PublishType ParsePublishType(std::string_view text) {
  if (text == "video") return PublishType::kVideo;
  if (text == "imageText") return PublishType::kImageText;
  if (text == "article") return PublishType::kArticle;
  return PublishType::kOther;
}

}  // namespace vmer::platform
