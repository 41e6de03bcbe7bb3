// The prompts a server offers (prompts/list, prompts/get): one per publish
// type and one for a launch on several platforms, each the shipped workflow
// with the platform and type filled in, so a host that shows prompts offers
// "publish a video" as a command. And the completions of their arguments
// (completion/complete): platform keys and Chinese names, publish types,
// and the ids of the accounts to publish from.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"
#include "mcp/resources.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vmer::mcp {

struct PromptOutcome {
  std::optional<core::OrderedJson> result;  // the answer
  int code = 0;                             // else the error
  std::string message;
};

// An account a completion may offer: its id, and the name it is also
// found by.
struct AccountChoice {
  std::string id;
  std::string name;
};
// Lists the accounts on a platform (its key; empty: every platform) from the
// service, for completing an account argument: supplied by the host, one
// request with a short time limit. Fails when no API key is set or the
// service fails.
using AccountLister =
    std::function<core::Result<std::vector<AccountChoice>>(const std::string& platform)>;

// The result of prompts/list.
core::OrderedJson PromptList();
// Answers prompts/get; the documents come from resources.
PromptOutcome GetPrompt(const std::vector<Resource>& resources, const core::Json& params);
// Answers completion/complete for a prompt's argument. Account ids come from
// accounts; without it, or when it fails, an account argument gets no values.
PromptOutcome Complete(const core::Json& params, const AccountLister& accounts = nullptr);

}  // namespace vmer::mcp
