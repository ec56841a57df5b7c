// The default engine of an indexing run over a damaged index. Symptom before:
// the panel asked the user to re-index a folder to rebuild a damaged index,
// and the run failed on the same file ("file is not a database").
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "QuarnApp/Shell/FolderIndexing.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

TEST(FolderIndexing, ARunOverADamagedIndexKeepsItAsideAndBuildsANewOne) {
    for (const bool damaged : {true, false}) {
        SCOPED_TRACE(damaged ? "damaged" : "sound");
        test::TempDir dir;
        const fs::path database = dir.path() / "m0.sqlite";
        const std::string garbage(8192, 'x');
        if (damaged)
            dir.write("m0.sqlite", garbage);
        else
            IndexStore(database.string()).addRoot("/elsewhere");
        const fs::path note = dir.write("notes/a.txt", "The shed needs a coat of paint before the rains.");

        testing::internal::CaptureStderr();
        auto engine = defaultFolderIndexing()(database.string());
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(told.find("is damaged") != std::string::npos, damaged) << told;
        EXPECT_EQ(fs::exists(dir.path() / "m0.sqlite.damaged"), damaged);
        if (damaged) {
            EXPECT_EQ(test::fileContents(dir.path() / "m0.sqlite.damaged"), garbage);
        }

        EXPECT_EQ(engine->index(dir.path() / "notes", {}, {}).indexed, 1);
        engine.reset();
        IndexStore store(database.string());
        EXPECT_TRUE(store.existingHash(note.string()));
        EXPECT_EQ(store.roots().size(), damaged ? 1u : 2u);
    }
}

}  // namespace
}  // namespace quarn
