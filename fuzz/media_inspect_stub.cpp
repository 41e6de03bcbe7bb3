// Stand-in for the media inspection in fuzz targets: payload rules must not
// read files or download URLs named by fuzzer input.
#include "media/upload.hpp"

namespace vmer::media {

core::Result<UploadResult> InspectUpload(const std::string& pathOrURL, bool /*autoMeta*/) {
  return core::Error::Plain("open " + pathOrURL + ": not inspected while fuzzing");
}

}  // namespace vmer::media
