/*
 * Fills one table of sqlite3 function pointers from the shared library at run time; callers reach
 * SQLite through the table that Sqlite() points to.
 */
#include "publish/sqlite_lib.hpp"

#include "core/shared_library.hpp"

#include <string>

namespace vmer::publish {

using core::BindSymbol;

core::Result<const SqliteLib*> Sqlite() {
  return core::LoadSharedLibraryOnce<SqliteLib>(
      "libsqlite3.so.0", "libsqlite3", [](void* h, SqliteLib& lib) -> std::string {
        // The chain stops at the first symbol that does not bind and leaves the later pointers
        // unfilled, so the table counts as loaded only when the whole chain holds. A function
        // added to SqliteLib needs its own line here, or its pointer is never set.
        bool ok = BindSymbol(h, "sqlite3_open_v2", lib.open_v2) &&
                  BindSymbol(h, "sqlite3_close_v2", lib.close_v2) &&
                  BindSymbol(h, "sqlite3_busy_timeout", lib.busy_timeout) &&
                  BindSymbol(h, "sqlite3_exec", lib.exec) &&
                  BindSymbol(h, "sqlite3_prepare_v2", lib.prepare_v2) &&
                  BindSymbol(h, "sqlite3_bind_text", lib.bind_text) &&
                  BindSymbol(h, "sqlite3_bind_int64", lib.bind_int64) &&
                  BindSymbol(h, "sqlite3_step", lib.step) &&
                  BindSymbol(h, "sqlite3_column_count", lib.column_count) &&
                  BindSymbol(h, "sqlite3_column_text", lib.column_text) &&
                  BindSymbol(h, "sqlite3_column_bytes", lib.column_bytes) &&
                  BindSymbol(h, "sqlite3_column_type", lib.column_type) &&
                  BindSymbol(h, "sqlite3_finalize", lib.finalize) &&
                  BindSymbol(h, "sqlite3_errmsg", lib.errmsg) &&
                  BindSymbol(h, "sqlite3_errstr", lib.errstr) &&
                  BindSymbol(h, "sqlite3_extended_errcode", lib.extended_errcode);
        // Empty text reports success to the loader; other text is the failure message.
        return ok ? "" : "load libsqlite3: missing functions";
      });
}

}  // namespace vmer::publish
