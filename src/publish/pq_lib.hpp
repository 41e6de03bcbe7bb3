// libpq, opened at run time by the first run whose publish journal is a
// PostgreSQL database: no other run loads it.
#pragma once

#include "core/error.hpp"

#include <libpq-fe.h>

namespace vmer::publish {

struct PqLib {
  decltype(&PQconnectdbParams) connectdbParams;
  decltype(&PQstatus) status;
  decltype(&PQerrorMessage) errorMessage;
  decltype(&PQfinish) finish;
  decltype(&PQexecParams) execParams;
  decltype(&PQresultStatus) resultStatus;
  decltype(&PQresultErrorMessage) resultErrorMessage;
  decltype(&PQresultErrorField) resultErrorField;
  decltype(&PQntuples) ntuples;
  decltype(&PQnfields) nfields;
  decltype(&PQgetvalue) getvalue;
  decltype(&PQgetlength) getlength;
  decltype(&PQgetisnull) getisnull;
  decltype(&PQclear) clear;
  decltype(&PQconninfoParse) conninfoParse;
  decltype(&PQconninfoFree) conninfoFree;
};

// The library, loaded once; a plain error when it cannot be loaded.
core::Result<const PqLib*> Pq();

}  // namespace vmer::publish
