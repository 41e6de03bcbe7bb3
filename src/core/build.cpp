#include "core/build.hpp"

#include "vmer_build_settings.hpp"  // generated from src/core/build_settings.hpp.in

namespace vmer::core {

const char* const kVersion = VMER_VERSION;
const char* const kDefaultAPIURL = VMER_API_URL;

}  // namespace vmer::core
