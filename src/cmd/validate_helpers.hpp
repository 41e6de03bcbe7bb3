// The validate command's guidance: one suggestion per validator message, the
// fixed checklist, the next command after a failed preflight, and the errors
// a check of a payload answers with.
#pragma once

#include "core/json.hpp"
#include "publish/service.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vmer::cmd {

// One suggestion object per message, in order: "error", "reason", "fix",
// "reference" and, for the dynamic-object rules, "exampleField".
core::Json AnalyzeValidationErrors(const std::vector<std::string>& messages,
                                   const std::string& platform, const std::string& publishType);

// The command that helps with a preflight line: the upload command for a
// line about an uploaded resource, the query that a dynamic object's line
// names, the online-account listing for a missing account, else the schema
// fields command of the platform and type.
std::string PreflightNextCommand(std::string_view line, const std::string& platform,
                                 const std::string& publishType);

// The five checklist texts; the first names the schema fields command.
std::vector<std::string> ValidationChecklist(const std::string& platform,
                                             const std::string& publishType);

// The errors the validate command answers a payload with when it fails its
// schema ("Schema validation failed", with checklist, errors and
// suggestions), lacks publishArgs ("Standard publish payload is required")
// or fails the preflight ("Publish preflight failed"). Any command that
// checks a payload as validate does passes these to publish::Service::Check.
const publish::CheckGuidance& ValidateGuidance();

// What the command line of a publish or a validate gave: the type, the
// platform, the payload file and the --client-id value, as typed.
struct KnownArgs {
  std::string_view type;
  std::string_view platform;
  std::string_view payloadPath;
  std::string_view clientId = {};
  std::string_view accountId = {};  // the payload's one account, when it has one
};

// The failure with every placeholder of its next command that the command
// line and its payload answer (<type>, <platform>, <payload.json>,
// <clientId>, <account_id>) filled in;
// without a --client-id the configured local client id fills <clientId>. A
// value that is empty or holds a blank would not read back as one word of
// the line: its placeholder stays.
core::Status FillKnownArgs(core::Status status, const KnownArgs& known);

// The platformAccountId of a payload with exactly one account form; empty
// otherwise.
std::string SoleAccountID(const core::Json& payload);

}  // namespace vmer::cmd
