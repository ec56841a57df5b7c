// The default engine of an indexing run over a damaged index: it fails with
// SQLite's damage and leaves the file as it was, for the shell's repair to
// check, set aside and rebuild with its roots (IndexRepairs); over a sound
// index it indexes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "QuarnApp/Shell/FolderIndexing.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

TEST(FolderIndexing, ARunOverADamagedIndexFailsWithTheDamageAndTouchesNothing) {
    test::TempDir dir;
    const fs::path database = dir.path() / "m0.sqlite";
    const std::string garbage(8192, 'x');
    dir.write("m0.sqlite", garbage);
    try {
        static_cast<void>(defaultFolderIndexing()(database.string()));
        ADD_FAILURE() << "a damaged index opened";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.cause(), SQLiteError::Cause::Corrupt) << error.what();
    }
    EXPECT_EQ(test::fileContents(database), garbage);
    EXPECT_FALSE(fs::exists(dir.path() / "m0.sqlite.damaged"));
}

TEST(FolderIndexing, ARunOverASoundIndexIndexesTheFolder) {
    test::TempDir dir;
    const fs::path database = dir.path() / "m0.sqlite";
    IndexStore(database.string()).addRoot("/elsewhere");
    const fs::path note = dir.write("notes/a.txt", "The shed needs a coat of paint before the rains.");
    auto engine = defaultFolderIndexing()(database.string());
    EXPECT_EQ(engine->index(dir.path() / "notes", {}, {}).indexed, 1);
    engine.reset();
    IndexStore store(database.string());
    EXPECT_TRUE(store.existingHash(note.string()));
    EXPECT_EQ(store.roots().size(), 2u);
}

}  // namespace
}  // namespace quarn
