#include "publish/pq_lib.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace vmer::publish {
namespace {

template <class F>
bool BindPq(void* handle, const char* name, F& target) {
  target = reinterpret_cast<F>(dlsym(handle, name));
  return target != nullptr;
}

}  // namespace

core::Result<const PqLib*> Pq() {
  static PqLib lib{};
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    void* h = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const char* why = dlerror();
      failure = std::string("load libpq: ") + (why ? why : "unknown error");
      return;
    }
    bool ok = BindPq(h, "PQconnectdbParams", lib.connectdbParams) && BindPq(h, "PQstatus", lib.status) &&
              BindPq(h, "PQerrorMessage", lib.errorMessage) && BindPq(h, "PQfinish", lib.finish) &&
              BindPq(h, "PQexecParams", lib.execParams) &&
              BindPq(h, "PQresultStatus", lib.resultStatus) &&
              BindPq(h, "PQresultErrorMessage", lib.resultErrorMessage) &&
              BindPq(h, "PQresultErrorField", lib.resultErrorField) &&
              BindPq(h, "PQntuples", lib.ntuples) && BindPq(h, "PQnfields", lib.nfields) &&
              BindPq(h, "PQgetvalue", lib.getvalue) && BindPq(h, "PQgetlength", lib.getlength) &&
              BindPq(h, "PQgetisnull", lib.getisnull) && BindPq(h, "PQclear", lib.clear) &&
              BindPq(h, "PQconninfoParse", lib.conninfoParse) &&
              BindPq(h, "PQconninfoFree", lib.conninfoFree);
    if (!ok) failure = "load libpq: missing functions";
  });
  if (!failure.empty()) return core::Error::Plain(failure);
  return &lib;
}

}  // namespace vmer::publish
