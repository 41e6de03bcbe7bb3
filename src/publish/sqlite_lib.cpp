#include "publish/sqlite_lib.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace vmer::publish {
namespace {

template <class F>
bool BindSqlite(void* handle, const char* name, F& target) {
  target = reinterpret_cast<F>(dlsym(handle, name));
  return target != nullptr;
}

}  // namespace

core::Result<const SqliteLib*> Sqlite() {
  static SqliteLib lib{};
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    void* h = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const char* why = dlerror();
      failure = std::string("load libsqlite3: ") + (why ? why : "unknown error");
      return;
    }
    bool ok = BindSqlite(h, "sqlite3_open_v2", lib.open_v2) &&
              BindSqlite(h, "sqlite3_close_v2", lib.close_v2) &&
              BindSqlite(h, "sqlite3_busy_timeout", lib.busy_timeout) &&
              BindSqlite(h, "sqlite3_exec", lib.exec) &&
              BindSqlite(h, "sqlite3_prepare_v2", lib.prepare_v2) &&
              BindSqlite(h, "sqlite3_bind_text", lib.bind_text) &&
              BindSqlite(h, "sqlite3_bind_int64", lib.bind_int64) &&
              BindSqlite(h, "sqlite3_step", lib.step) &&
              BindSqlite(h, "sqlite3_column_count", lib.column_count) &&
              BindSqlite(h, "sqlite3_column_text", lib.column_text) &&
              BindSqlite(h, "sqlite3_column_bytes", lib.column_bytes) &&
              BindSqlite(h, "sqlite3_column_type", lib.column_type) &&
              BindSqlite(h, "sqlite3_finalize", lib.finalize) &&
              BindSqlite(h, "sqlite3_errmsg", lib.errmsg) &&
              BindSqlite(h, "sqlite3_errstr", lib.errstr) &&
              BindSqlite(h, "sqlite3_extended_errcode", lib.extended_errcode);
    if (!ok) failure = "load libsqlite3: missing functions";
  });
  if (!failure.empty()) return core::Error::Plain(failure);
  return &lib;
}

}  // namespace vmer::publish
