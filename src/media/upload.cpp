#include "media/upload.hpp"

namespace vmer::media {

core::OrderedJson UploadResult::ToJson() const {
  core::OrderedJson out = core::OrderedJson::object();
  out["key"] = key;
  out["contentType"] = contentType;
  out["bucket"] = bucket;
  if (size != 0) out["size"] = size;
  if (width != 0) out["width"] = width;
  if (height != 0) out["height"] = height;
  if (duration != 0) out["duration"] = duration;
  if (!format.empty()) out["format"] = format;
  return out;
}

// Inspection is being built; until then every source fails to inspect.
core::Result<UploadResult> InspectUpload(const std::string& pathOrURL, bool) {
  return core::Error::Plain("inspect " + pathOrURL + ": media inspection is not available");
}

}  // namespace vmer::media
