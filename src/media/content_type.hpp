// Content types of media sources by file extension.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vmer::media {

// Where the system's MIME database is read from, when installed.
inline constexpr const char* kSystemMimeTypes = "/etc/mime.types";

// The MIME type of a path or URL by the extension of the whole text (for a
// URL the query string counts), lower-cased: the built-in table, then the
// system database, then video/quicktime for .mov and video/mp4 for .mp4,
// else application/octet-stream. Parameters after ";" are dropped.
std::string DetectContentType(std::string_view pathOrURL);

// The type of a lower-case extension (dot included) from the built-in
// table, then the system database; empty when neither knows it.
std::string MimeTypeByExtension(std::string_view extension);

// Extensions (with their dot, lower-cased) to types, read from a database
// in the mime.types form: one type per line followed by its extensions,
// "#" starting a comment. The first type named for an extension wins.
std::map<std::string, std::string> ParseMimeTypes(std::string_view text);

}  // namespace vmer::media
