// Stand-in for the shared payload file reader until it lands.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <string>

namespace vmer::cmd {

core::Result<core::Json> ReadPayloadPending(const std::string& path);

}  // namespace vmer::cmd
