// File names of media sources: extensions and base names as paths see them,
// the name of a remote file, and the object name proposed to the service.
#pragma once

#include <string>
#include <string_view>

namespace vmer::media {

// The part of the last path element from its last "." on, dot included;
// empty when that element has no ".".
std::string Extension(std::string_view path);

// The last path element: trailing slashes ignored, "." for an empty path,
// "/" for a path made only of slashes.
std::string BaseName(std::string_view path);

// True when the source begins with "http://" or "https://" (exact case).
bool IsRemoteSource(std::string_view source);
// The same test on the lower-cased source.
bool LooksRemote(std::string_view source);

// The name a downloaded file goes by: the base name of the URL's decoded
// path ("file.jpg" when there is none), with ".jpg" added when it has no
// extension.
std::string RemoteFileName(std::string_view url);

// The base name of a source taken as a path; "file" when there is none.
std::string SourceFileName(std::string_view source);

// The object name proposed to the service for a file name: a safe ASCII
// stem followed by the lower-cased extension.
std::string UploadObjectName(std::string_view fileName);

// The name with only ASCII letters, digits and single separators kept;
// names that held other characters end in "_" and 8 hexadecimal digits of
// their SHA-1.
std::string AsciiSafeFileStem(std::string_view name);

}  // namespace vmer::media
