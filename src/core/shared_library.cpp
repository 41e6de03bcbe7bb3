/*
 * Wraps dlopen and dlsym, turning a failed load into a plain error with the loader's reason.
 */
#include "core/shared_library.hpp"

#include <dlfcn.h>

#include <string>

namespace vmer::core {

Result<void*> OpenSharedLibrary(const char* fileName, const char* label) {
  void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Reading dlerror also clears it, so it is called once and kept.
    const char* why = dlerror();
    return Error::Plain(std::string("load ") + label + ": " + (why ? why : "unknown error"));
  }
  return handle;
}

void* SharedLibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

}  // namespace vmer::core
