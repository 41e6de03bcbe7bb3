/*
 * Turns a platform and publish type, as a user typed them, into a schema file on disk and then
 * into a view of it. Schema() tries the candidate file names in order, parses the first readable
 * one, strips its identifiers and hands the result to the builders of document.hpp; Fields() is
 * Schema() cut down to the properties. List() comes from the other side: it walks the folder and
 * works from file names alone, without opening a schema. No result is kept between calls.
 */
#include "schema/catalog.hpp"

#include "platform/platform.hpp"
#include "schema/validator.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace vmer::schema {
namespace {

// The system's text for an error number, starting in lower case as file
// errors are reported everywhere in this program.
std::string ErrnoText(int err) {
  // Copied at once, because strerror may reuse its buffer on a later call.
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Reads until end of file, so the size need not be known beforehand; an empty file gives an empty
// string, not an error.
core::Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::Error::Plain("open " + path + ": " + ErrnoText(errno));
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal arriving before any data is no failure, so the same read is tried again.
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return core::Error::Plain("read " + path + ": " + ErrnoText(err));
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace

std::vector<std::string> SchemaPlatformKeys(std::string_view platform) {
  std::string trimmed = core::TrimSpace(platform);
  std::string lower = core::ToLower(trimmed);
  std::string key = platform::CanonicalKey(platform);
  std::vector<std::string> names{key, lower};
  if (key == "xhs") names.emplace_back("xiaohongshu");
  std::string chinese = platform::ChineseName(platform);
  if (!chinese.empty()) {
    names.push_back(chinese);
    names.push_back(core::ToLower(chinese));
  }
  names.push_back(trimmed);

  // Keeps the first place of each name, since ReadSchema stops at the first readable file. With
  // the key "xhs" and " XHS " typed, the lower-cased name repeats the key and is dropped, while
  // "XHS" stays at the end. Six names at most make a linear scan enough.
  std::vector<std::string> unique;
  for (auto& name : names) {
    if (name.empty()) continue;
    bool seen = false;
    for (const auto& u : unique) {
      if (u == name) {
        seen = true;
        break;
      }
    }
    if (!seen) unique.push_back(std::move(name));
  }
  return unique;
}

core::Result<SchemaFile> ReadSchema(const std::string& schemaDir, std::string_view platform,
                                    std::string_view publishType) {
  // Each failure replaces the one before, so a permission error on an early candidate is hidden by
  // a later "no such file".
  std::optional<core::Error> last;
  for (const auto& candidate : SchemaPlatformKeys(platform)) {
    std::string fileName = candidate + "." + std::string(publishType) + ".schema.json";
    std::string path = schemaDir + "/platforms/" + fileName;
    // Names from the command line must not lead out of the platforms folder.
    if (fileName.find('/') != std::string::npos || fileName.find('\0') != std::string::npos) {
      // The test covers the publish type as well as the platform, as both are in the file name. A
      // NUL byte is refused because open takes a C string and would cut the path there, losing the
      // suffix. Later candidates are still tried.
      last = core::Error::Plain("open " + path + ": invalid schema file name");
      continue;
    }
    auto content = ReadWholeFile(path);
    if (content) return SchemaFile{std::move(content).value(), std::move(path)};
    last = std::move(content).error();
  }
  if (last) return std::move(*last);
  return SchemaFile{};
}

// Moves the start of the view and copies nothing, so the result is valid only as long as the text
// passed in.
std::string_view StripBOM(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

void SanitizeSchemaDocument(core::Json& document) {
  if (!document.is_object()) return;
  // Walked with an explicit list so that deeply nested files cannot exhaust
  // the call stack.
  std::vector<core::Json*> pending{&document};
  while (!pending.empty()) {
    core::Json* object = pending.back();
    pending.pop_back();
    // Erasing comes before this object's children are queued, so no pointer in the list can refer
    // to a removed member.
    object->erase("$schema");
    object->erase("$id");
    for (auto& member : *object) {
      if (member.is_object()) {
        pending.push_back(&member);
      } else if (member.is_array()) {
        for (auto& element : member) {
          if (element.is_object()) pending.push_back(&element);
        }
      }
    }
  }
}

core::Result<core::Json> ParseSchemaDocument(std::string_view content) {
  auto parsed = core::ParseJSON(StripBOM(content));
  if (!parsed) return std::move(parsed).error();
  if (!parsed->is_object()) {
    return core::Error::Plain(std::string("json: cannot unmarshal ") + core::KindName(*parsed) +
                              " into an object");
  }
  SanitizeSchemaDocument(*parsed);
  return std::move(parsed).value();
}

core::Result<std::vector<Entry>> Validator::List() const {
  constexpr std::string_view kSuffix = ".schema.json";
  std::vector<Entry> entries;
  std::error_code ec;
  // A missing or unreadable folder lists nothing.
  std::filesystem::directory_iterator it(std::filesystem::path(schemaDir) / "platforms", ec);
  // A failed open and a failed step both end the loop, and the entries gathered so far are
  // returned as a success.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.ends_with(kSuffix)) continue;
    std::string_view stem(name.data(), name.size() - kSuffix.size());
    // Both name parts are needed: "douyin.video.schema.json" leaves "douyin.video" and is listed,
    // "common.schema.json" leaves "common" and is passed over.
    if (stem.find('.') == std::string_view::npos) continue;
    entries.push_back(BuildEntry(name));
  }
  // Directory order is unspecified; sorting by type, then platform, gives the same list on every
  // system.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.type != b.type) return a.type < b.type;
    return a.platform < b.platform;
  });
  return entries;
}

core::Result<schema::Catalog> Validator::Catalog() const {
  auto entries = List();
  if (!entries) return std::move(entries).error();
  return schema::Catalog{schemaDir, RootSchemaEntries(), std::move(entries).value()};
}

core::Result<Document> Validator::Schema(std::string_view platform,
                                         std::string_view publishType) const {
  auto file = ReadSchema(schemaDir, platform, publishType);
  if (!file) return std::move(file).error();
  auto parsed = ParseSchemaDocument(file->content);
  if (!parsed) return std::move(parsed).error();
  // The entry describes the file that was found, not the arguments: a match on
  // "xiaohongshu.video.schema.json" reports the platform "xiaohongshu" even if "xhs" was asked
  // for.
  std::string name = std::filesystem::path(file->path).filename().string();
  return BuildDocument(BuildEntry(name), *parsed);
}

core::Result<std::map<std::string, PropertyView>> Validator::Fields(
    std::string_view platform, std::string_view publishType) const {
  auto doc = Schema(platform, publishType);
  if (!doc) return std::move(doc).error();
  return std::move(doc->properties);
}

}  // namespace vmer::schema
