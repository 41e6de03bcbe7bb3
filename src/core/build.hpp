// Values fixed when the program is built (see CMakeLists.txt). They are
// defined in build.cpp, the only file that sees the generated settings, so
// changing a setting rebuilds that one file.
#pragma once

namespace vmer::core {

// The program version (the CMake project version), printed in every envelope.
extern const char* const kVersion;
// The base URL of the service (the VMER_API_URL build setting).
extern const char* const kDefaultAPIURL;

}  // namespace vmer::core
