/*
 * Backs the index tests with a statement trace, one-number queries and a ready-made file row. The
 * log registers its own address with SQLite, which calls record as statements start; the texts
 * gather in one list that containing filters. The connection must outlive the log, whose
 * destructor still uses its handle.
 */
#include "IndexFixtures.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "QuarnKit/Support/PathNames.hpp"

namespace quarn::test {

StatementLog::StatementLog(SQLiteDB& db) : db_(db) {
    sqlite3_trace_v2(db_.handle(), SQLITE_TRACE_STMT, &StatementLog::record, this);
}

// An empty mask and null callback end the tracing, so SQLite does not call back into a destroyed
// log.
StatementLog::~StatementLog() { sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr); }

int StatementLog::record(unsigned, void* context, void*, void* sql) {
    static_cast<StatementLog*>(context)->statements_.emplace_back(static_cast<const char*>(sql));
    return 0;
}

std::vector<std::string> StatementLog::containing(const std::string& fragment) const {
    std::vector<std::string> found;
    std::copy_if(statements_.begin(), statements_.end(), std::back_inserter(found),
                 [&](const std::string& sql) { return sql.find(fragment) != std::string::npos; });
    return found;
}

std::int64_t count(const SQLiteDB& db, const std::string& sql) {
    std::vector<std::int64_t> rows = db.query(sql, {}, [](const Statement& r) { return r.integer(0); });
    return rows.empty() ? 0 : rows.front();
}

IndexStore::FileUpsert sampleFile(const std::string& path) {
    IndexStore::FileUpsert row;
    row.path = path;
    row.name = std::string(PathNames::lastComponent(path));
    row.uttype = "public.plain-text";
    row.size = 1234;
    // Halves and quarters are exact in binary, so these times can be compared for equality.
    row.createdAt = 1'600'000'000.5;
    row.modifiedAt = 1'700'000'000.25;
    row.quickHash = "abc123";
    row.tier = 1;
    row.language = "en";
    row.script = "Latn";
    return row;
}

std::size_t placeholderCount(const std::string& sql) {
    return static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?'));
}

}  // namespace quarn::test
