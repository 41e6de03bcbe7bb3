/*
 * Resolves the libpq functions named in PqLib from the shared library at run time and hands
 * callers a pointer to the filled table, or an error.
 */
#include "publish/pq_lib.hpp"

#include "core/shared_library.hpp"

#include <string>

namespace vmer::publish {

using core::BindSymbol;

core::Result<const PqLib*> Pq() {
  return core::LoadSharedLibraryOnce<PqLib>(
      "libpq.so.5", "libpq", [](void* h, PqLib& lib) -> std::string {
        // Binding stops at the first symbol that fails, leaving the later pointers unset, so the
        // table may be used only when the whole chain succeeded.
        bool ok =
            BindSymbol(h, "PQconnectdbParams", lib.connectdbParams) &&
            BindSymbol(h, "PQstatus", lib.status) &&
            BindSymbol(h, "PQerrorMessage", lib.errorMessage) &&
            BindSymbol(h, "PQfinish", lib.finish) &&
            BindSymbol(h, "PQexecParams", lib.execParams) &&
            BindSymbol(h, "PQresultStatus", lib.resultStatus) &&
            BindSymbol(h, "PQresultErrorMessage", lib.resultErrorMessage) &&
            BindSymbol(h, "PQresultErrorField", lib.resultErrorField) &&
            BindSymbol(h, "PQntuples", lib.ntuples) && BindSymbol(h, "PQnfields", lib.nfields) &&
            BindSymbol(h, "PQgetvalue", lib.getvalue) &&
            BindSymbol(h, "PQgetlength", lib.getlength) &&
            BindSymbol(h, "PQgetisnull", lib.getisnull) && BindSymbol(h, "PQclear", lib.clear) &&
            BindSymbol(h, "PQconninfoParse", lib.conninfoParse) &&
            BindSymbol(h, "PQconninfoFree", lib.conninfoFree);
        // The returned text is the load error; an empty string means that the table is complete.
        return ok ? "" : "load libpq: missing functions";
      });
}

}  // namespace vmer::publish
