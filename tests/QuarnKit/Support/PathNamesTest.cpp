/*
 * Pins how a path is cut into last component, extension, stem and parent folder by its text alone,
 * so the rows need no files on disk.
 */
#include "QuarnKit/Support/PathNames.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(PathNames, ExtensionRule) {
    // Leading dots and a trailing dot start no extension, so "..x" and "file." are all stem.
    // Lower-casing touches ASCII only: in "T\xC3\x8BX" the two-byte letter stays as it is.
    struct Row {
        const char* path;
        const char* extension;
        const char* stem;
    } rows[] = {
        {"report.PDF", "pdf", "report"},
        {"a.tar.gz", "gz", "a.tar"},
        {".gitignore", "", ".gitignore"},
        {"..x", "", "..x"},
        {".env.local", "local", ".env"},
        {"file.", "", "file."},
        {"Makefile", "", "Makefile"},
        {"/x/dir.d/file", "", "file"},
        {"/x/y/MAIN.SWIFT", "swift", "MAIN"},
        {"/x/pkg.pages/", "pages", "pkg"},
        {"caf\xC3\xA9.T\xC3\x8BX", "t\xC3\x8Bx", "caf\xC3\xA9"},
        {"bad\xFF.txt", "txt", "bad\xFF"},
        {"", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(PathNames::extension(row.path), row.extension);
        EXPECT_EQ(PathNames::stem(row.path), row.stem);
    }
    EXPECT_EQ(PathNames::lastComponent("/a/b/c.txt"), "c.txt");
    EXPECT_EQ(PathNames::lastComponent("/"), "/");
}

TEST(PathNames, ParentFolder) {
    // "/" is its own parent, while a bare name gives "": a loop that climbs has to stop at both.
    struct Row {
        const char* path;
        const char* parent;
    } rows[] = {
        {"/h/p/src/main.c", "/h/p/src"}, {"/h", "/"}, {"/", "/"}, {"a/b", "a"}, {"name", ""}, {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(PathNames::parentFolder(row.path), row.parent);
    }
}

}  // namespace
}  // namespace quarn
