// The material library: registration of uploaded media files (object key,
// file name, pixel size, type and an optional thumbnail) with the service.
// `Create` registers files an agent has already uploaded; `Add` uploads a
// file and an optional thumbnail to the material bucket and registers them.
#pragma once

#include "api/client.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

#include <string>

namespace vmer::media {

// The members of a registration copied from a payload file; every other
// member is dropped.
inline constexpr const char* kMaterialMembers[] = {"filePath", "fileName", "width",
                                                   "height",   "type",     "thumbPath"};

// The registration members the payload holds, values unchanged.
core::Json MaterialRequest(const core::Json& payload);

// The registration of a payload: its members, all but "thumbPath" required
// (a null counts as given).
core::Result<core::Json> MaterialCreateBody(const core::Json& payload);

// Registers a payload prepared by the agent; the result is the service's
// whole answer object.
core::Result<core::Json> CreateMaterial(const api::Client& c, const core::Json& payload);

// `material add` as given on the command line.
struct AddInput {
  std::string filePath;   // local path or URL of the file
  std::string thumbPath;  // optional thumbnail; blank means none
  std::string type;       // optional type override
};

// The type registered: the override trimmed when it is not blank, else
// "image", "video" or "file" after the file's content type.
std::string MaterialType(const std::string& override, const std::string& contentType);

// The file name registered for a source: the base name of a local path;
// for an http(s) URL the name of the downloaded file, so that a query
// string or percent-encoding never becomes part of the name.
std::string MaterialFileName(const std::string& source);

// The dry run of `Add`: the file and thumbnail are inspected (a video is
// probed) but nothing is uploaded or sent. Data {"request", "upload",
// "thumb"}; the object keys in the request are previews (the service
// decides the real ones on upload).
core::Result<core::Json> PreviewAdd(const AddInput& input);

// Uploads the file, then the thumbnail, to the material bucket and
// registers them under the keys the service returned; the result is the
// service's whole answer object. A failed upload registers nothing.
core::Result<core::Json> AddMaterial(const api::Client& c, const AddInput& input);

}  // namespace vmer::media
