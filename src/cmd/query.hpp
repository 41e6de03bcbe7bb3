// The shared runner of read commands: build the runtime, run one query and
// print its result as the success envelope.
#pragma once

#include "api/endpoints.hpp"
#include "api/runtime.hpp"
#include "core/error.hpp"

#include <functional>
#include <ostream>
#include <string>

namespace vmer::cmd {

using QueryFunc = std::function<api::Data(api::Runtime&)>;

// Loads the runtime, calls query and prints its value as data (an absent
// value leaves "data" out). Errors of either step are returned unchanged.
core::Status RunQuery(std::ostream& out, const std::string& action, const QueryFunc& query);

using RecordQueryFunc = std::function<core::Result<core::OrderedJson>(api::Runtime&)>;

// The same for a query whose result is a record: its keys keep their order.
core::Status RunRecordQuery(std::ostream& out, const std::string& action,
                            const RecordQueryFunc& query);

// primary when it is not blank, otherwise alias; the value is kept untrimmed.
std::string ResolveQueryAlias(const std::string& primary, const std::string& alias);

}  // namespace vmer::cmd
