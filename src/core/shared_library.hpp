// Shared libraries opened at run time, on first use, so that a run that
// never needs one does not load it (libcurl, libsqlite3, libpq).
#pragma once

#include "core/error.hpp"

namespace vmer::core {

// Opens the library of that file name (RTLD_NOW, local symbols); a plain
// error "load <label>: <reason>" when it cannot.
Result<void*> OpenSharedLibrary(const char* fileName, const char* label);

// The address of a function of the library, or nullptr.
void* SharedLibrarySymbol(void* library, const char* name);

// Points target at the function name of library; false when it has none.
template <class F>
bool BindSymbol(void* library, const char* name, F& target) {
  target = reinterpret_cast<F>(SharedLibrarySymbol(library, name));
  return target != nullptr;
}

}  // namespace vmer::core
