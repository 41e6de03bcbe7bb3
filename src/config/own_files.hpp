// The program's own files: the configuration (with the API key), its lock
// and the temporary copies a save writes, the skill stamp, the publish
// journal with every file it keeps beside it, and anything else in ~/.vmer.
// No command reads one of them as the caller's input or writes over one as
// the caller's output: an agent talked into it would hand the key away, or
// lose the record of what was already sent and send it again.
//
// One rule serves both sides. Real paths are compared, so a symbolic link
// or a ".." step does not get around it, and so is the file's identity, so
// a hard link does not either. A file named by MIVORA_CONFIG may share its
// folder with the user's own files: there only the program's files are kept
// back.
#pragma once

#include "core/error.hpp"

#include <string>

namespace vmer::config {

// Whether the open file fd, reached as path, is one of the program's own.
bool IsOwnFile(int fd, const std::string& path);

// Whether writing a file at path would replace one of the program's own:
// path itself, or any file a symbolic link there leads to.
bool WouldWriteOwnFile(const std::string& path);

// The validation error for a command asked to write over one of the
// program's own files at path; nothing when path is not one.
core::Status RefuseWritingOwnFile(const std::string& path);

}  // namespace vmer::config
