/*
 * Throws one exception per failure cause and checks the two things ErrorTexts makes of it: a text
 * for a person and a line for the log. Each thrown error is sorted into a Problem, and the text
 * depends on that Problem alone, so nothing of the error's own message can reach the person. The
 * log line is the opposite case and has to keep the whole message, SQL included.
 */
#include "QuarnApp/ErrorTexts.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>

#include "Platform/Linux/PosixError.hpp"
#include "QuarnKit/Index/SQLiteDB/SQLiteError.hpp"
#include "QuarnKit/Pipeline/IndexReport.hpp"

namespace quarn {
namespace {

using ErrorTexts::Problem;

// Put into each SQLiteError built by `step` and into the logged message, so the same statement
// must stay out of one output and appear complete in the other.
const std::string kSQL = "INSERT OR IGNORE INTO roots (path, added_at) VALUES (?, ?);";

// Every kind of failure a person is told apart, and what it is told by.
TEST(ErrorTexts, EachCauseIsToldInAPersonsWordsWithoutTheErrorsOwnText) {
    struct Row {
        const char* name;
        // An exception_ptr keeps the dynamic type. Holding the errors as std::exception values
        // would slice them and lose the cause or error code that sorts them.
        std::function<std::exception_ptr()> error;
        Problem problem;
    };
    const auto step = [](const char* message, SQLiteError::Cause cause) {
        // Captures by copy because the returned lambda runs long after `step` has returned; the
        // copied `message` pointer stays good since it points to a string literal.
        return [=] { return std::make_exception_ptr(SQLiteError::step(message, kSQL, cause)); };
    };
    const std::vector<Row> rows{
        {"full disk", step("database or disk is full", SQLiteError::Cause::DiskFull), Problem::diskFull},
        {"read-only", step("attempt to write a readonly database", SQLiteError::Cause::ReadOnly), Problem::readOnly},
        {"no rights", step("access permission denied", SQLiteError::Cause::Permission), Problem::permission},
        {"damaged", step("database disk image is malformed", SQLiteError::Cause::Corrupt), Problem::damaged},
        {"busy", step("database is locked", SQLiteError::Cause::Busy), Problem::busy},
        {"I/O", step("disk I/O error", SQLiteError::Cause::IO), Problem::disk},
        {"another SQLite error", step("integer overflow", SQLiteError::Cause::Other), Problem::other},
        {"errno EACCES", [] { return std::make_exception_ptr(PosixError("open /x/m0.sqlite", EACCES)); },
         Problem::permission},
        {"errno ENOSPC", [] { return std::make_exception_ptr(PosixError("write /x/m0.sqlite", ENOSPC)); },
         Problem::diskFull},
        {"file system EROFS",
         [] {
             return std::make_exception_ptr(std::filesystem::filesystem_error(
                 "create_directories", "/x", std::make_error_code(std::errc::read_only_file_system)));
         },
         Problem::readOnly},
        {"file system EIO",
         [] {
             return std::make_exception_ptr(
                 std::filesystem::filesystem_error("rename", "/x", std::make_error_code(std::errc::io_error)));
         },
         Problem::disk},
        {"anything else", [] { return std::make_exception_ptr(std::runtime_error("sqlite step: boom\n  sql: X")); },
         Problem::other},
    };
    std::set<QString> texts;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            std::rethrow_exception(row.error());
        } catch (const std::exception& error) {
            // The catch sees only a std::exception, so the kind has to be found from what was
            // really thrown. SQLite causes, errno values and std::error_code must meet in the same
            // Problem: EACCES gives permission just as Cause::Permission does.
            EXPECT_EQ(ErrorTexts::problemOf(error), row.problem);
            const QString text = ErrorTexts::forPerson(error);
            EXPECT_EQ(text, ErrorTexts::forPerson(row.problem));
            // The search is case-sensitive, hence both "sql" and "SQL"; "/x" catches a path from
            // the errno and file system rows.
            for (const char* technical : {"sql", "SQL", "INSERT", "sqlite", "errno", "/x"})
                EXPECT_FALSE(text.contains(QLatin1String(technical))) << text.toStdString();
            // The set drops repeats: twelve rows give seven texts, as five rows share a Problem
            // with an earlier one. Two Problems with the same wording would leave six.
            texts.insert(text);
        }
    }
    // Seven kinds, seven texts; a full disk in the words the status row uses.
    EXPECT_EQ(texts.size(), 7u);
    EXPECT_EQ(ErrorTexts::forPerson(Problem::diskFull), QString::fromUtf8(kDiskFullNotice));
}

TEST(ErrorTexts, TheLogLineKeepsTheTechnicalTextOnOneLine) {
    testing::internal::CaptureStderr();
    // The line break and the two spaces after it come out as one space, and the only newline left
    // is the one ending the line.
    ErrorTexts::log("indexing failed", QString::fromStdString("sqlite step: disk I/O error\n  sql: " + kSQL));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quarn-app: indexing failed: sqlite step: disk I/O error sql: " + kSQL + "\n");
}

}  // namespace
}  // namespace quarn
