// WorkerAttempt: what the shell's work on a worker gave back to the main
// thread (a value, a cancellation, or an error told in a person's words with
// its technical text apart), and the database path that work opens.
//
// Thread safety: attempt() runs on the calling thread; the result is a value.
#pragma once

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <exception>
#include <optional>
#include <string>

#include "QuarnApp/ErrorTexts.hpp"
#include "QuarnApp/SearchService.hpp"
#include "QuarnKit/Support/Cancelled.hpp"

namespace quarn::Shell {

template <class T>
struct Attempt {
    std::optional<T> value;
    bool cancelled = false;
    QString error;   // what ended it, in a person's words (ErrorTexts); empty without an error
    QString detail;  // the error's own text, for standard error only
    bool diskFull = false;  // the error is the index's full disk
    bool damaged = false;   // the error is SQLite finding the index damaged
    ErrorTexts::Problem problem = ErrorTexts::Problem::other;  // the error's kind, when there is one
};

// Calls `work`; keeps its value, or what ended it: the error in a person's
// words (ErrorTexts::forPerson: kDiskFullNotice for a full disk,
// SearchService::kDamagedIndexNotice for damage) and its technical text apart.
template <class Work>
auto attempt(Work work) -> Attempt<decltype(work())> {
    Attempt<decltype(work())> outcome;
    try {
        outcome.value.emplace(work());
    } catch (const Cancelled&) {
        outcome.cancelled = true;
    } catch (const std::exception& error) {
        const ErrorTexts::Problem problem = ErrorTexts::problemOf(error);
        outcome.problem = problem;
        outcome.diskFull = problem == ErrorTexts::Problem::diskFull;
        outcome.damaged = problem == ErrorTexts::Problem::damaged;
        outcome.error = ErrorTexts::forPerson(problem);
        outcome.detail = QString::fromUtf8(error.what());
    }
    return outcome;
}

// The search index's database, as the file system spells it.
inline std::string databasePath() { return QFile::encodeName(SearchService::defaultPath()).toStdString(); }

// Whether the database exists. Work that only reads or tidies the index must
// not create it: the index summary tells a missing index from an empty one.
inline bool indexExists() { return QFileInfo(SearchService::defaultPath()).isFile(); }

}  // namespace quarn::Shell
