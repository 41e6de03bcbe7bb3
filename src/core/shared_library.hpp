// Shared libraries opened at run time, on first use, so that a run that
// never needs one does not load it (libcurl, libsqlite3, libpq).
#pragma once

#include "core/error.hpp"

#include <mutex>
#include <string>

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

// The functions of one library, opened and bound once a process: bind
// points lib's members at the functions of the opened library and answers
// why it cannot ("" when it can). Every call answers as the first did.
template <class Lib, class Bind>
Result<const Lib*> LoadSharedLibraryOnce(const char* fileName, const char* label, Bind bind) {
  static Lib lib{};
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [&] {
    auto opened = OpenSharedLibrary(fileName, label);
    failure = opened.ok() ? bind(*opened, lib) : opened.error().message;
  });
  if (!failure.empty()) return Error::Plain(failure);
  return &lib;
}

}  // namespace vmer::core
