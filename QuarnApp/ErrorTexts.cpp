/*
 * Turns a caught exception into a sentence a person can act on, in two steps: the exception's
 * dynamic type selects a Problem, and the Problem selects a text. SQLite causes and errno values
 * map into the same small set, so the wording depends on the kind of trouble and not on the layer
 * that threw. An unrecognised error ends as Problem::other, whose text sends the reader to a
 * terminal. Technical details travel separately, through log() to standard error.
 */
#include "QuarnApp/ErrorTexts.hpp"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "Platform/Linux/PosixError.hpp"
#include "QuarnApp/SearchService.hpp"
#include "QuarnKit/Index/IndexRepair.hpp"
#include "QuarnKit/Index/SQLiteDB/SQLiteError.hpp"
#include "QuarnKit/Pipeline/IndexReport.hpp"

namespace quarn::ErrorTexts {
namespace {

Problem fromCause(SQLiteError::Cause cause) {
    using Cause = SQLiteError::Cause;
    // Moved has no text of its own and shares the general one with Other. With no default label, a
    // compiler that checks enum switches can point out a newly added cause.
    switch (cause) {
        case Cause::DiskFull: return Problem::diskFull;
        case Cause::ReadOnly: return Problem::readOnly;
        case Cause::Permission: return Problem::permission;
        case Cause::Corrupt: return Problem::damaged;
        case Cause::Busy: return Problem::busy;
        case Cause::IO: return Problem::disk;
        case Cause::Moved:
        case Cause::Other: break;
    }
    return Problem::other;
}

Problem fromErrno(int code) {
    switch (code) {
        case ENOSPC:
        case EDQUOT: return Problem::diskFull;
        case EROFS: return Problem::readOnly;
        case EACCES:
        case EPERM: return Problem::permission;
        case EIO: return Problem::disk;
        default: return Problem::other;
    }
}

// absolutePath() drops the file name, so the message names the folder that holds the index.
QString indexFolder() { return QDir::toNativeSeparators(QFileInfo(SearchService::defaultPath()).absolutePath()); }

}  // namespace

Problem problemOf(const std::exception& error) {
    if (const auto* store = dynamic_cast<const SQLiteError*>(&error)) return fromCause(store->cause());
    if (const auto* repair = dynamic_cast<const IndexRepair::RepairError*>(&error)) return fromCause(repair->cause());
    if (const auto* posix = dynamic_cast<const PosixError*>(&error)) return fromErrno(posix->code());
    // An error code's number is an errno value only relative to its category, so the category is
    // checked before the number is compared: the same integer in the future category stands for
    // something else.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error);
        system != nullptr && system->code().category() == std::generic_category())
        return fromErrno(system->code().value());
    return Problem::other;
}

QString forPerson(Problem problem) {
    switch (problem) {
        case Problem::diskFull: return QString::fromUtf8(kDiskFullNotice);
        case Problem::readOnly:
            return QStringLiteral("Quarn cannot write to its index in %1. Make that folder writable for you, then "
                                  "try again.")
                .arg(indexFolder());
        case Problem::permission:
            return QStringLiteral("Quarn is not allowed to open its index in %1. Make that folder and its files "
                                  "yours, then try again.")
                .arg(indexFolder());
        case Problem::damaged: return QString::fromUtf8(SearchService::kDamagedIndexNotice);
        case Problem::busy: return QStringLiteral("Another program is using the index. Try again in a moment.");
        case Problem::disk:
            return QStringLiteral("The disk holding the index could not be read or written. Check that it is "
                                  "connected and sound, then try again.");
        case Problem::other: break;
    }
    return QStringLiteral("Something went wrong. Try again; if it fails again, start quarn-app from a terminal to "
                          "see the details.");
}

QString forPerson(const std::exception& error) { return forPerson(problemOf(error)); }

void log(const char* whatFailed, const QString& technical) {
    QString line = technical;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // simplified() collapses runs of whitespace, so text spread over indented lines reads as one
    // sentence. The temporary byte array behind constData() lives until the fprintf call ends.
    std::fprintf(stderr, "quarn-app: %s: %s\n", whatFailed, line.simplified().toUtf8().constData());
}

}  // namespace quarn::ErrorTexts
