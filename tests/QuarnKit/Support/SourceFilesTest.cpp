/*
 * Pins the sizes of the file-kind sets and how a name, helped by a type identifier, is judged
 * readable or code.
 */
#include "QuarnKit/Support/SourceFiles.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(SourceFiles, SetSizes) {
    // The sizes add up: 261 + 62 = 323 readable, and 323 + 39 = 362 in all. A new entry therefore
    // changes its own set's number and the totals above it.
    EXPECT_EQ(SourceFiles::languages().size(), 261u);
    EXPECT_EQ(SourceFiles::configuration().size(), 62u);
    EXPECT_EQ(SourceFiles::artifacts().size(), 39u);
    EXPECT_EQ(SourceFiles::names().size(), 27u);
    EXPECT_EQ(SourceFiles::readable().size(), 323u);
    EXPECT_EQ(SourceFiles::all().size(), 362u);
}

TEST(SourceFiles, ReadableAndCode) {
    // The type can make "x.weird" code, but not "notes", which has no extension, and it is matched
    // by case: "public.Source" fails. It never makes a name readable here.
    struct Row {
        const char* name;
        const char* uttype;
        bool readable;
        bool code;
    } rows[] = {
        {"Makefile", "", true, true},
        {"BUILD", "", true, true},
        {"Makefile.am", "", false, false},
        {"MAIN.SWIFT", "", true, true},
        {"report.json", "", true, true},
        {"app.plist", "", false, true},
        {"lib.so", "", false, true},
        {"notes.txt", "public.plain-text", false, false},
        {"notes", "public.shell-script", false, false},
        {"x.weird", "public.c-source", false, true},
        {"x.weird", "public.shell-script", false, true},
        {"x.weird", "public.Source", false, false},
        {"x.weird", "", false, false},
        {"Dockerfile", "", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SourceFiles::isReadable(row.name), row.readable);
        EXPECT_EQ(SourceFiles::isCode(row.name, row.uttype), row.code);
    }
}

}  // namespace
}  // namespace quarn
