/*
 * Finds a MIME type from a file extension by asking a built-in table, then the system's database,
 * then two fixed video types, with a generic type as the last resort. The database is read on the
 * first extension the built-in table lacks and then kept for the life of the process, so later
 * edits to it go unseen. Table lookups are exact, which is why DetectContentType lower-cases the
 * extension first.
 */
#include "media/content_type.hpp"

#include "core/file.hpp"
#include "core/text.hpp"
#include "media/names.hpp"

#include <sstream>

namespace vmer::media {
namespace {

// The database is a small text file; anything far larger is not one.
constexpr std::uint64_t kMimeDatabaseLimit = 4 << 20;

const std::map<std::string, std::string>& BuiltinTypes() {
  static const std::map<std::string, std::string> table = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
  };
  return table;
}

std::map<std::string, std::string> LoadSystemTypes() {
  // Missing, unreadable, not a regular file or too large: the built-in table
  // alone.
  auto text = core::ReadFile(kSystemMimeTypes, kMimeDatabaseLimit);
  if (!text.ok()) return {};
  return ParseMimeTypes(*text);
}

const std::map<std::string, std::string>& SystemTypes() {
  // A failed read is kept as an empty table and not tried again.
  static const std::map<std::string, std::string> table = LoadSystemTypes();
  return table;
}

}  // namespace

std::map<std::string, std::string> ParseMimeTypes(std::string_view text) {
  std::map<std::string, std::string> out;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    // A line that is all comment becomes empty here and is skipped by the test below.
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string type;
    if (!(words >> type) || type.find('/') == std::string::npos) continue;
    std::string ext;
    while (words >> ext) {
      // Both "jpg" and ".jpg" end up as ".jpg"; a lone "." leaves nothing and is skipped.
      if (ext.starts_with('.')) ext.erase(0, 1);
      if (ext.empty()) continue;
      std::string key(1, '.');
      key += core::AsciiLower(ext);
      out.emplace(std::move(key), type);
    }
  }
  return out;
}

std::string MimeTypeByExtension(std::string_view extension) {
  if (extension.empty()) return "";
  const std::string key(extension);
  if (auto it = BuiltinTypes().find(key); it != BuiltinTypes().end()) return it->second;
  if (auto it = SystemTypes().find(key); it != SystemTypes().end()) return it->second;
  return "";
}

std::string DetectContentType(std::string_view pathOrURL) {
  const std::string ext = core::AsciiLower(Extension(pathOrURL));
  std::string type = MimeTypeByExtension(ext);
  if (!type.empty()) {
    // "text/css; charset=utf-8" becomes "text/css". Without a ";" find returns npos and substr
    // keeps the whole text.
    type = core::TrimSpace(type.substr(0, type.find(';')));
    if (!type.empty()) return type;
  }
  if (ext == ".mov") return "video/quicktime";
  if (ext == ".mp4") return "video/mp4";
  return "application/octet-stream";
}

}  // namespace vmer::media
