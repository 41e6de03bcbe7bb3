/*
 * Turns events into JSON for output, in recorded order. Ordered JSON keeps keys in the sequence
 * they are assigned, so moving a line changes the output; no events gives [].
 */
#include "publish/events.hpp"

namespace vmer::publish {

core::OrderedJson ToJson(const NormalizationEvent& event) {
  core::OrderedJson out = core::OrderedJson::object();
  out["field"] = event.field;
  out["path"] = event.path;
  out["action"] = event.action;
  out["message"] = event.message;
  if (!event.queryCommand.empty()) out["queryCommand"] = event.queryCommand;
  return out;
}

core::OrderedJson ToJson(const NormalizationEvents& events) {
  core::OrderedJson out = core::OrderedJson::array();
  for (const auto& event : events) out.push_back(ToJson(event));
  return out;
}

}  // namespace vmer::publish
