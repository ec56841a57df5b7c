// WorkerAttempt: what the shell's work on a worker gave back to the main
// thread (a value, a cancellation, or an error's text), and the database path
// that work opens.
//
// Thread safety: attempt() runs on the calling thread; the result is a value.
#pragma once

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <exception>
#include <optional>
#include <string>

#include "QuarnApp/SearchService.hpp"
#include "QuarnKit/Index/SQLiteDB/SQLiteError.hpp"
#include "QuarnKit/Pipeline/IndexReport.hpp"
#include "QuarnKit/Support/Cancelled.hpp"

namespace quarn::Shell {

template <class T>
struct Attempt {
    std::optional<T> value;
    bool cancelled = false;
    QString error;
    bool diskFull = false;  // the error is the index's full disk
    bool damaged = false;   // the error is SQLite finding the index damaged
};

// Calls `work`; keeps its value, or what ended it. A store that failed for a
// full disk, or for damage, is told in the user's words (kDiskFullNotice,
// SearchService::kDamagedIndexNotice), not SQLite's.
template <class Work>
auto attempt(Work work) -> Attempt<decltype(work())> {
    Attempt<decltype(work())> outcome;
    try {
        outcome.value.emplace(work());
    } catch (const Cancelled&) {
        outcome.cancelled = true;
    } catch (const SQLiteError& error) {
        outcome.diskFull = error.cause() == SQLiteError::Cause::DiskFull;
        outcome.damaged = error.cause() == SQLiteError::Cause::Corrupt;
        outcome.error = QString::fromUtf8(outcome.diskFull  ? kDiskFullNotice
                                          : outcome.damaged ? SearchService::kDamagedIndexNotice
                                                            : error.what());
    } catch (const std::exception& error) {
        outcome.error = QString::fromUtf8(error.what());
    }
    return outcome;
}

// The search index's database, as the file system spells it.
inline std::string databasePath() { return QFile::encodeName(SearchService::defaultPath()).toStdString(); }

// Whether the database exists. Work that only reads or tidies the index must
// not create it: the index summary tells a missing index from an empty one.
inline bool indexExists() { return QFileInfo(SearchService::defaultPath()).isFile(); }

}  // namespace quarn::Shell
