/*
 * Turns a platform name into candidate file names, reads the first schema file that opens and
 * parses its text into a JSON object without identifiers. ReadSchema takes its candidates from
 * SchemaPlatformKeys and returns raw bytes; ParseSchemaDocument then turns such bytes into a
 * cleaned document. Failures travel as error results, and no state is kept between calls.
 */
#include "schema/catalog.hpp"

#include "core/file.hpp"
#include "platform/platform.hpp"

#include <cerrno>
#include <utility>

namespace vmer::schema {
namespace {

// Schema files are a few kilobytes; the cap only stops a runaway read.
constexpr std::uint64_t kMaxSchemaFileSize = 64ull << 20;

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

  // Repeats are dropped by linear search so that the lookup order survives: when key and lower are
  // both "xhs", the second is skipped and "xiaohongshu" comes next.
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
  std::optional<core::Error> last;
  for (const auto& candidate : SchemaPlatformKeys(platform)) {
    std::string fileName = candidate + "." + std::string(publishType) + ".schema.json";
    std::string path = schemaDir + "/platforms/" + fileName;
    // Names from the command line must not lead out of the platforms folder.
    if (fileName.find('/') != std::string::npos || fileName.find('\0') != std::string::npos) {
      last = core::Error::Plain("open " + path + ": invalid schema file name");
      continue;
    }
    auto content = core::ReadFile(path, kMaxSchemaFileSize);
    // One readable candidate is enough: errors of earlier candidates are dropped here.
    if (content.ok()) return SchemaFile{std::move(content).value(), std::move(path)};
    last = std::move(content).error();
  }
  // Each pass of the loop either returns or sets last, so last is empty only when there was no
  // candidate.
  if (last) return std::move(*last);
  return SchemaFile{};
}

std::string_view StripBOM(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

void SanitizeSchemaDocument(core::Json& document) {
  if (!document.is_object()) return;
  // Walked with an explicit list so that deeply nested files cannot exhaust
  // the call stack.
  std::vector<core::Json*> pending{&document};
  // The queued pointers stay valid because an object loses its members before its children are
  // queued, and is not changed again afterwards.
  while (!pending.empty()) {
    core::Json* object = pending.back();
    pending.pop_back();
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
  if (!parsed.ok()) return std::move(parsed).error();
  // Checked before sanitizing, which would silently accept a top-level array or text and leave it
  // unchanged.
  if (!parsed->is_object()) {
    return core::Error::Plain(std::string("json: cannot unmarshal ") + core::KindName(*parsed) +
                              " into an object");
  }
  SanitizeSchemaDocument(*parsed);
  return std::move(parsed).value();
}

}  // namespace vmer::schema
