// The program's own state (the configuration file with the API key, the
// rest of the configuration folder, the skill stamp) is never a media
// source: an agent talked into uploading it would hand the key to storage.
#pragma once

#include "core/error.hpp"

#include <string>

namespace vmer::media {

// Fails with a validation error when the open file fd (reached as path)
// is one of the program's own files (config/own_files: the configuration,
// its lock and temporary copies, the skill stamp, the publish journal,
// anything in ~/.vmer).
core::Status RefusePrivateState(int fd, const std::string& path);

}  // namespace vmer::media
