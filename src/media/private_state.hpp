// The program's own state (the configuration file with the API key, the
// rest of the configuration folder, the skill stamp) is never a media
// source: an agent talked into uploading it would hand the key to storage.
#pragma once

#include "core/error.hpp"

#include <string>

namespace vmer::media {

// Fails with a validation error when the open file fd (reached as path)
// is the configuration file, its lock, a temporary copy of it or the skill
// stamp, or lies anywhere in ~/.vmer when that is the configuration folder
// (a file named by MIVORA_CONFIG may share its folder with the user's own
// files, which stay uploadable). Real paths are compared, so a symbolic
// link or a ".." step does not get around it; a hard link is caught by the
// file's identity.
core::Status RefusePrivateState(int fd, const std::string& path);

}  // namespace vmer::media
