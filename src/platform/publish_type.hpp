// The three publish types: the kind of content one publish carries.
#pragma once

#include <string_view>

namespace vmer::platform {

enum class PublishType { kOther, kVideo, kImageText, kArticle };

// The publish type a text names: exactly "video", "imageText" or "article"
// (letter case and white space count; callers that trim do so first).
// Anything else is kOther.
PublishType ParsePublishType(std::string_view text);

}  // namespace vmer::platform
