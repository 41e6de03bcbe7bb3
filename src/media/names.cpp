/*
 * Derives file names from paths and URLs by working on the text alone; no file is opened and
 * nothing is fetched. A URL passes through URLPath, DecodePath and BaseName in that order. For an
 * object name, UploadObjectName splits off the Extension and sends the rest through
 * AsciiSafeFileStem. Where a step leaves nothing usable, a fixed default name takes its place.
 */
#include "media/names.hpp"

#include "core/digest.hpp"
#include "core/text.hpp"

namespace vmer::media {
namespace {

constexpr const char* kDefaultRemoteName = "file.jpg";
constexpr const char* kDefaultRemoteExtension = ".jpg";
constexpr const char* kDefaultStem = "file";

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Percent-decoding of a URL path; a "%" not followed by two hexadecimal
// digits is kept as it is.
std::string DecodePath(std::string_view path) {
  return *core::PercentDecode(path, core::MalformedEscape::Keep);
}

// The path part of an absolute URL: from the first "/" after the
// authority up to the query or fragment.
std::string_view URLPath(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view rest = url.substr(scheme + 3);
  auto end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return "";
  return rest.substr(slash);
}

}  // namespace

std::string Extension(std::string_view path) {
  // Scans from the end and stops at a slash, so "a.d/file" has no extension and "a.tar.gz" gives
  // ".gz". The index stays one past the character, which lets the unsigned count end at 0.
  for (std::size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  if (slash != std::string_view::npos) path = path.substr(slash + 1);
  return std::string(path);
}

bool IsRemoteSource(std::string_view source) {
  return source.starts_with("http://") || source.starts_with("https://");
}

bool LooksRemote(std::string_view source) { return IsRemoteSource(core::AsciiLower(source)); }

std::string RemoteFileName(std::string_view url) {
  // Decoding comes after the query is cut, so an encoded "?" stays in the name, and before
  // BaseName, so an encoded slash separates: "/a%2Fb.png" gives "b.png".
  std::string name = BaseName(DecodePath(URLPath(url)));
  if (name.empty() || name == "." || name == "/") return kDefaultRemoteName;
  if (Extension(name).empty()) name += kDefaultRemoteExtension;
  return name;
}

std::string SourceFileName(std::string_view source) {
  std::string name = BaseName(source);
  if (name.empty() || name == "." || name == "/") return kDefaultStem;
  return name;
}

std::string UploadObjectName(std::string_view fileName) {
  std::string trimmed = core::TrimSpace(fileName);
  if (trimmed.empty()) return kDefaultStem;
  std::string ext = Extension(trimmed);
  // A name that is all extension, such as ".env", leaves an empty stem and becomes "file.env".
  std::string stem = trimmed.substr(0, trimmed.size() - ext.size());
  std::string safe = AsciiSafeFileStem(stem);
  if (safe.empty()) safe = kDefaultStem;
  return safe + core::AsciiLower(ext);
}

std::string AsciiSafeFileStem(std::string_view name) {
  std::string out;
  // True while the last character written is a separator; a run then shrinks to its first one, so
  // "a - b" gives "a_b".
  bool separator = false;
  bool nonASCII = false;
  for (std::size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      char32_t cp = 0;
      std::size_t len = core::DecodeRune(name, i, cp);
      // A length of 0 still moves on by one byte, or the loop would never end.
      i += len == 0 ? 1 : len;
      nonASCII = true;
      if (!separator && !out.empty()) {
        out += '_';
        separator = true;
      }
      continue;
    }
    ++i;
    if (IsAlnum(c)) {
      out += static_cast<char>(c);
      separator = false;
    } else if (separator || out.empty()) {
      continue;
    } else {
      out += (c == '-' || c == '_') ? static_cast<char>(c) : '_';
      separator = true;
    }
  }
  // Leading separators were never written, so what this removes is a trailing one: "a!" became
  // "a_" and ends as "a".
  auto first = out.find_first_not_of("_-");
  if (first == std::string::npos) {
    out.clear();
  } else {
    out = out.substr(first, out.find_last_not_of("_-") - first + 1);
  }
  if (!nonASCII) return out;
  // The hash covers the whole original name, so names that reduce to the same ASCII text, or to
  // none, still get different suffixes.
  std::string suffix = core::Sha1Hex(name).substr(0, 8);
  return (out.empty() ? std::string(kDefaultStem) : out) + "_" + suffix;
}

}  // namespace vmer::media
