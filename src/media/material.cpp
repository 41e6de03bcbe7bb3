/*
 * Builds the registration of a media file and sends it with api::Material, by two routes.
 * CreateMaterial takes a payload whose files are already stored, filters it through
 * MaterialRequest and checks it in MaterialCreateBody. AddMaterial uploads the sources first and
 * builds the body from what Upload reports. PreviewAdd follows the same steps with InspectUpload
 * in place of Upload and takes no client, so it can show a request without sending one. Both add
 * routes share MaterialFileName and MaterialType, which keeps the rules for name and type in one
 * place.
 */
#include "media/material.hpp"

#include "api/endpoints.hpp"
#include "core/text.hpp"
#include "media/names.hpp"
#include "media/upload.hpp"

namespace vmer::media {
namespace {

constexpr const char* kRequireFileHint = "请传入 --file，本地路径或 URL 均可。";

// Shared by PreviewAdd and AddMaterial, so a blank path gives the same error in the dry run and
// the real one.
core::Error RequireFileError() {
  return core::Error::Usage("material add requires file").WithHint(kRequireFileHint);
}

// What the dry run shows for one inspected source.
core::Json UploadPreview(const std::string& source, const std::string& fileName,
                         const UploadResult& inspected) {
  return core::Json{{"bucket", kMaterialLibraryBucket},
                    {"source", source},
                    {"contentType", inspected.contentType},
                    {"fileName", fileName},
                    {"size", inspected.size},
                    {"width", inspected.width},
                    {"height", inspected.height},
                    {"duration", inspected.duration},
                    {"format", inspected.format}};
}

std::string PreviewKey(const std::string& fileName) {
  // Appended step by step: g++ 12 at -O2 takes the temporary of
  // string + "/" + string for an overflow (-Warray-bounds false positive).
  std::string key = kMaterialLibraryBucket;
  // The name goes in as it is, without the cleaning of UploadObjectName: "My Photo.JPG" stays so
  // after the slash.
  key += '/';
  key += fileName;
  return key;
}

}  // namespace

core::Json MaterialRequest(const core::Json& payload) {
  core::Json request = core::Json::object();
  // Walking the fixed list, not the payload, is what drops unknown members. A member holding null
  // is still found and copied.
  for (const char* key : kMaterialMembers) {
    if (const core::Json* value = core::Member(payload, key)) request[key] = *value;
  }
  return request;
}

core::Result<core::Json> MaterialCreateBody(const core::Json& payload) {
  core::Json body = MaterialRequest(payload);
  // The required names are derived from kMaterialMembers, so a member added there becomes required
  // at once unless it is exempted here like "thumbPath".
  core::Json required = core::Json::array();
  for (const char* key : kMaterialMembers) {
    if (std::string_view(key) != "thumbPath") required.push_back(key);
  }
  // Stops at the first gap, but the error carries the whole required list. Presence is all that is
  // tested; the values go on unchanged.
  for (const auto& key : required) {
    if (!body.contains(key.get<std::string>())) {
      return core::Error::Usage("material create requires payload fields", required)
          .WithHint(
              "请提供已上传素材的完整登记字段，至少包含 filePath、fileName、width、height、type。");
    }
  }
  return body;
}

core::Result<core::Json> CreateMaterial(const api::Client& c, const core::Json& payload) {
  auto body = MaterialCreateBody(payload);
  if (!body) return std::move(body).error();
  return api::Material(c, *body);
}

// The override is taken as it stands, not checked against the three known types. Without one,
// "image/png" gives "image" and "audio/mpeg" gives "file".
std::string MaterialType(const std::string& override, const std::string& contentType) {
  std::string type = core::TrimSpace(override);
  if (!type.empty()) return type;
  if (contentType.starts_with("image/")) return "image";
  if (contentType.starts_with("video/")) return "video";
  return "file";
}

std::string MaterialFileName(const std::string& source) {
  return IsRemoteSource(source) ? RemoteFileName(source) : BaseName(source);
}

core::Result<core::Json> PreviewAdd(const AddInput& input) {
  std::string source = core::TrimSpace(input.filePath);
  if (source.empty()) return RequireFileError();
  auto inspected = InspectUpload(input.filePath, true);
  if (!inspected) return std::move(inspected).error();
  std::string fileName = MaterialFileName(source);
  core::Json request = {{"filePath", PreviewKey(fileName)},
                        {"fileName", fileName},
                        {"width", inspected->width},
                        {"height", inspected->height},
                        {"type", MaterialType(input.type, inspected->contentType)}};
  // "request" holds null until the end, because a thumbnail may still add "thumbPath" to the
  // request. "thumb" stays null when none is given.
  core::Json data = {{"request", core::Json()},
                     {"upload", UploadPreview(input.filePath, fileName, *inspected)},
                     {"thumb", nullptr}};
  std::string thumbSource = core::TrimSpace(input.thumbPath);
  if (!thumbSource.empty()) {
    auto thumb = InspectUpload(input.thumbPath, true);
    // A thumbnail that cannot be inspected fails the whole preview, just as its failed upload
    // fails AddMaterial.
    if (!thumb) return std::move(thumb).error();
    std::string thumbName = MaterialFileName(thumbSource);
    data["thumb"] = UploadPreview(input.thumbPath, thumbName, *thumb);
    request["thumbPath"] = PreviewKey(thumbName);
  }
  data["request"] = std::move(request);
  return data;
}

core::Result<core::Json> AddMaterial(const api::Client& c, const AddInput& input) {
  // Checked before the first upload, so a blank path costs no call to the service.
  if (core::TrimSpace(input.filePath).empty()) return RequireFileError();
  auto uploaded = Upload(c, input.filePath, kMaterialLibraryBucket, true);
  if (!uploaded) return std::move(uploaded).error();
  // The registration points at the key the upload returned, not at the local path or URL the file
  // came from.
  core::Json body = {{"filePath", uploaded->key},
                     {"fileName", MaterialFileName(input.filePath)},
                     {"width", uploaded->width},
                     {"height", uploaded->height},
                     {"type", MaterialType(input.type, uploaded->contentType)}};
  // The main file stays uploaded when the thumbnail fails; nothing is
  // registered then.
  if (!core::TrimSpace(input.thumbPath).empty()) {
    auto thumb = Upload(c, input.thumbPath, kMaterialLibraryBucket, true);
    if (!thumb) return std::move(thumb).error();
    body["thumbPath"] = thumb->key;
  }
  return api::Material(c, body);
}

}  // namespace vmer::media
