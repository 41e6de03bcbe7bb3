// The validate command's guidance: one suggestion per validator message, the
// fixed checklist, and the next command after a failed preflight.
#pragma once

#include "core/json.hpp"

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

}  // namespace vmer::cmd
