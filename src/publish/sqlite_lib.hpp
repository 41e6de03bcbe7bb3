// libsqlite3, opened at run time by the first run that opens the publish
// journal: a command that never touches the journal does not load it.
#pragma once

#include "core/error.hpp"

#include <sqlite3.h>

namespace vmer::publish {

struct SqliteLib {
  decltype(&sqlite3_open_v2) open_v2;
  decltype(&sqlite3_close_v2) close_v2;
  decltype(&sqlite3_busy_timeout) busy_timeout;
  decltype(&sqlite3_exec) exec;
  decltype(&sqlite3_prepare_v2) prepare_v2;
  decltype(&sqlite3_bind_text) bind_text;
  decltype(&sqlite3_bind_int64) bind_int64;
  decltype(&sqlite3_step) step;
  decltype(&sqlite3_column_count) column_count;
  decltype(&sqlite3_column_text) column_text;
  decltype(&sqlite3_column_bytes) column_bytes;
  decltype(&sqlite3_column_type) column_type;
  decltype(&sqlite3_finalize) finalize;
  decltype(&sqlite3_errmsg) errmsg;
  decltype(&sqlite3_errstr) errstr;
  decltype(&sqlite3_extended_errcode) extended_errcode;
};

// The library, loaded once; a plain error when it cannot be loaded.
core::Result<const SqliteLib*> Sqlite();

}  // namespace vmer::publish
