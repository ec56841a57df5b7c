// Helpers of the index-store tests: a log of the statements a connection runs,
// small row builders and one-number queries.
#pragma once

#include <barrier>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "QuarnKit/Index/IndexStore.hpp"

namespace quarn::test {

// Opens `count` handles (SQLiteDB or IndexStore) on `path` at the same
// instant, one per thread, and returns each opener's error text ("" for those
// that opened).
template <class Handle>
std::vector<std::string> openAtOnce(const std::string& path, int count) {
    std::barrier start(count);
    std::vector<std::string> errors(static_cast<std::size_t>(count));
    std::vector<std::jthread> openers;
    for (int i = 0; i < count; ++i) {
        openers.emplace_back([&, i] {
            start.arrive_and_wait();
            try {
                Handle handle(path);
            } catch (const SQLiteError& error) {
                errors[static_cast<std::size_t>(i)] = error.what();
            }
        });
    }
    openers.clear();  // joins
    return errors;
}

// Records the SQL text of every statement the connection starts while the log
// lives (sqlite3_trace_v2).
class StatementLog {
public:
    explicit StatementLog(SQLiteDB& db);
    ~StatementLog();
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;

    const std::vector<std::string>& statements() const { return statements_; }
    // The statements that contain `fragment`.
    std::vector<std::string> containing(const std::string& fragment) const;

private:
    static int record(unsigned type, void* context, void* statement, void* sql);

    SQLiteDB& db_;
    std::vector<std::string> statements_;
};

// Column 0 of the first row of `sql`, or 0 without a row.
std::int64_t count(const SQLiteDB& db, const std::string& sql);

// A plausible file row for `path` (name from the path, a hash, tier 1).
IndexStore::FileUpsert sampleFile(const std::string& path);

// The number of "?" in `sql`.
std::size_t placeholderCount(const std::string& sql);

}  // namespace quarn::test
