// The prompts a server offers (prompts/list, prompts/get): one per publish
// type and one for a launch on several platforms, each the shipped workflow
// with the platform and type filled in, so a host that shows prompts offers
// "publish a video" as a command. And the completions of their arguments
// (completion/complete): platform keys and Chinese names, publish types.
#pragma once

#include "core/json.hpp"
#include "mcp/resources.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vmer::mcp {

struct PromptOutcome {
  std::optional<core::OrderedJson> result;  // the answer
  int code = 0;                             // else the error
  std::string message;
};

// The result of prompts/list.
core::OrderedJson PromptList();
// Answers prompts/get; the documents come from resources.
PromptOutcome GetPrompt(const std::vector<Resource>& resources, const core::Json& params);
// Answers completion/complete for a prompt's argument.
PromptOutcome Complete(const core::Json& params);

}  // namespace vmer::mcp
