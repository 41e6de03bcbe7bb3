// What an agent needs before it writes a payload for a platform and a
// publish type: content categories for one online account, the default form
// type and the relative paths of the documents that describe the form.
#pragma once

#include "api/client.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

#include <string>

namespace vmer::api {

struct PrepareData {
  std::string platform;   // as typed
  std::string type;       // as typed
  core::Json categories;  // data of the categories query, or null
  std::string defaultFormType;
  std::string workflow;
  std::string docsIndex;
  std::string platformDoc;
  std::string schema;
  std::string rootSchema;
};
// Every key is printed, in field order.
core::OrderedJson ToJson(const PrepareData& d);

// Lists every account on the platform (50 a page) and, for a video or
// article, asks for the categories of the first online account; a failure
// of that request leaves the categories null. Paths are built from the
// arguments as typed and are not checked.
core::Result<PrepareData> Prepare(const Client& client, const std::string& platform,
                                  const std::string& publishType);

}  // namespace vmer::api
