// The validate command's guidance for schema failures: one suggestion per
// validator message and the fixed checklist.
#pragma once

#include "core/json.hpp"

#include <string>
#include <vector>

namespace vmer::cmd {

// One suggestion object per message, in order: "error", "reason", "fix",
// "reference" and, for the dynamic-object rules, "exampleField".
core::Json AnalyzeValidationErrors(const std::vector<std::string>& messages,
                                   const std::string& platform, const std::string& publishType);

// The five checklist texts; the first names the schema fields command.
std::vector<std::string> ValidationChecklist(const std::string& platform,
                                             const std::string& publishType);

}  // namespace vmer::cmd
