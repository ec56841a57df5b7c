/*
 * Has SQL's fts5() write the connection's interface pointer into a local variable through a bound
 * pointer.
 */
#include "QuarnKit/Index/SQLiteDB/FullTextAPI.hpp"

#include <sqlite3.h>

#include "QuarnKit/Index/SQLiteDB/SQLiteError.hpp"

namespace quarn::FullTextAPI {

fts5_api* of(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1);", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
    }
    // After a failed prepare the statement is null, which finalize accepts, and api is null, which
    // throws below.
    sqlite3_finalize(statement);
    if (api == nullptr || api->iVersion < 2) throw SQLiteError::open("the SQLite library has no FTS5");
    return api;
}

}  // namespace quarn::FullTextAPI
