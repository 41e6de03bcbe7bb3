/*
 * Answers resources/list and resources/read from one table of Resource entries. DocumentResource
 * builds an entry, ResourceList shows its uri and name but not its file, and ReadResource finds
 * the entry by uri and reads that file. Failures come back as a code and message with no result,
 * which the server turns into an error line.
 */
#include "mcp/resources.hpp"

#include "core/file.hpp"
#include "core/text.hpp"
#include "mcp/message.hpp"

#include <algorithm>

namespace vmer::mcp {

namespace {
constexpr const char* kScheme = "vmer://docs/";
constexpr const char* kMarkdown = "text/markdown";
}  // namespace

Resource DocumentResource(const std::string& path, const std::string& file) {
  return {kScheme + path, path, file};
}

core::OrderedJson ResourceList(const std::vector<Resource>& resources) {
  core::OrderedJson list = core::OrderedJson::array();
  for (const auto& r : resources) {
    core::OrderedJson entry = core::OrderedJson::object();
    entry["uri"] = r.uri;
    entry["name"] = r.name;
    entry["mimeType"] = kMarkdown;
    list.push_back(std::move(entry));
  }
  core::OrderedJson result = core::OrderedJson::object();
  result["resources"] = std::move(list);
  return result;
}

ReadOutcome ReadResource(const std::vector<Resource>& resources, const core::Json& params) {
  const core::Json* uri = core::Member(params, "uri");
  if (uri == nullptr || !uri->is_string()) {
    return {std::nullopt, kInvalidParams, "Invalid params: uri must be a string"};
  }
  // The uri is compared whole, with no decoding or path joining, so a request can only pick a
  // listed file, never name one.
  auto it = std::find_if(resources.begin(), resources.end(),
                         [&](const Resource& r) { return r.uri == uri->get<std::string>(); });
  if (it == resources.end()) {
    return {std::nullopt, kResourceNotFound,
            "Resource not found: " + core::Quote(uri->get<std::string>())};
  }
  auto text = core::ReadFile(it->file, kMaxResourceBytes);
  if (!text.ok()) {
    return {std::nullopt, kInternalError, "Internal error: " + text.error().message};
  }
  core::OrderedJson content = core::OrderedJson::object();
  content["uri"] = it->uri;
  content["mimeType"] = kMarkdown;
  // JSON text must be UTF-8, so a stray byte goes out as U+FFFD instead of spoiling the answer.
  content["text"] = core::ToValidUTF8(*text);
  core::OrderedJson result = core::OrderedJson::object();
  result["contents"] = core::OrderedJson::array({std::move(content)});
  return {std::move(result), 0, ""};
}

}  // namespace vmer::mcp
