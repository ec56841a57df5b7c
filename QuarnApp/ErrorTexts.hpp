// ErrorTexts: what a person reads when work of the application fails, in one
// place. A notification, a window or the tray says what went wrong in plain
// words and what to do where there is something to do; the technical text of
// the error (SQLite's message, the SQL, errno's words) goes to standard error
// only, through log().
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <QString>
#include <exception>

namespace quarn::ErrorTexts {

// The kinds of failure a person is told apart.
enum class Problem {
    diskFull,    // the disk holding the index has no room left
    readOnly,    // the index's folder or files cannot be written
    permission,  // the index's folder or files may not be opened
    damaged,     // the index is not a sound database
    busy,        // another program holds the index locked
    disk,        // the disk reported an input/output error
    other,       // anything else
};

// The problem `error` stands for: by the cause of an SQLiteError, by the
// errno of a PosixError or std::system_error, by the cause of a failed
// repair (IndexRepair::RepairError), else `other`.
[[nodiscard]] Problem problemOf(const std::exception& error);

// One or two sentences for `problem`, naming the index's folder where the
// person has something to change there. Never the error's own text.
[[nodiscard]] QString forPerson(Problem problem);

// forPerson(problemOf(error)).
[[nodiscard]] QString forPerson(const std::exception& error);

// Writes "quarn-app: <what failed>: <technical text>" to standard error, the
// technical text on one line.
void log(const char* whatFailed, const QString& technical);

}  // namespace quarn::ErrorTexts
