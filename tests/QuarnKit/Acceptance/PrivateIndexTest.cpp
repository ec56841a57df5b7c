// What the index holds is the text of every indexed file: after an indexing
// run, searches and a watcher batch, every file and folder written for the
// index is owner-only (0600, 0700), whatever the umask, on a first run and on
// an index an earlier version left readable by everyone (0644, 0755). A
// database chosen with QUARN_DB outside the data folder keeps its folder's
// mode; its files are the index's all the same.
#include <gtest/gtest.h>

#include <fstream>

#include "AcceptanceFixture.hpp"
#include "Platform/Linux/BaseDirectories.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Search/Retriever.hpp"
#include "support/Eventually.hpp"
#include "support/FileModes.hpp"
#include "support/ScopedEnvironment.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

struct Run {
    const char* name;
    mode_t umask;
    bool earlierInstall;  // the index exists already, readable by everyone
    bool chosenDatabase;  // QUARN_DB names a database in a folder of the user's
};

class PrivateIndex : public test::AcceptanceFixture, public testing::WithParamInterface<Run> {
protected:
    PrivateIndex() {
        const fs::path home = dir_.path() / "home";
        environment_.set("HOME", home.string());
        environment_.set("XDG_DATA_HOME", (home / "data").string());
        environment_.set("XDG_CONFIG_HOME", (home / "config").string());
        environment_.set("XDG_CACHE_HOME", (home / "cache").string());
        environment_.set("XDG_RUNTIME_DIR", (home / "run").string());
        if (GetParam().chosenDatabase) {
            fs::create_directories(chosen());
            test::setMode(chosen(), 0755);
            environment_.set("QUARN_DB", (chosen() / "notes.db").string());
        } else {
            environment_.unset("QUARN_DB");
        }
        dbPath_ = BaseDirectories::indexDatabasePath().string();
    }

    fs::path chosen() const { return dir_.path() / "chosen"; }
    fs::path databaseFolder() const { return fs::path(dbPath_).parent_path(); }

    // Indexes, searches, and lets the watcher take in one new file; `check`
    // runs while the watcher still holds its connection.
    void useTheIndex(const std::function<void()>& check) {
        ASSERT_EQ(indexCorpus().failed, 0);
        ASSERT_FALSE(search("marmalade").empty());
        auto watcher = IndexWatcher::create(dbPath(), 0.3, 0.1, watcherIndexers(),
                                            [](const IndexWatcher::Update&, IndexWatcher::Trigger) {});
        ASSERT_EQ(watcher->start().size(), 1u);
        std::ofstream(root() / "notes" / "hovercraft.txt") << "The hovercraft crosses the estuary at low tide.\n";
        ASSERT_TRUE(test::eventually([&] { return !search("hovercraft estuary").empty(); }));
        check();
        watcher->stop();
    }

    // What an earlier version left: everything of the index readable by all.
    void widenTheIndex() {
        const fs::path folder = databaseFolder();
        if (!GetParam().chosenDatabase) test::setMode(folder, 0755);
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            test::setMode(entry.path(), entry.is_directory() ? 0755 : 0644);
    }

    // The files of an open index, which the checks below must have met.
    void expectWritten() {
        for (const char* suffix : {"", "-wal", "-shm", ".impact-fts_chunks"})
            EXPECT_TRUE(fs::exists(dbPath_ + suffix)) << dbPath_ << suffix;
    }

    void expectPrivate() {
        EXPECT_EQ(test::sharedEntries(dir_.path() / "home"), std::vector<std::string>());
        if (GetParam().chosenDatabase) {
            EXPECT_EQ(test::sharedEntries(chosen()), std::vector<std::string>());
            EXPECT_EQ(test::modeOf(chosen()), 0755u) << "the user's folder keeps its mode";
        } else {
            EXPECT_EQ(test::modeOf(databaseFolder()), 0700u);
        }
    }

    test::ScopedEnvironment environment_;
};

TEST_P(PrivateIndex, EverythingWrittenForTheIndexIsOwnerOnly) {
    if (GetParam().earlierInstall) {
        useTheIndex([] {});
        widenTheIndex();
    }
    test::ScopedUmask umask(GetParam().umask);
    useTheIndex([&] {
        // As the search service holds it; the impact index is built and
        // written by a thread of the retriever's own, so wait for it.
        IndexStore held(dbPath());
        Retriever retriever(held, embedder_, enricher_);
        retriever.preload();
        retriever.waitForImpactIndex();
        expectWritten();
        expectPrivate();
    });
    expectPrivate();
}

INSTANTIATE_TEST_SUITE_P(Runs, PrivateIndex,
                         testing::Values(Run{"FirstRunUmask022", 022, false, false},
                                         Run{"EarlierInstallUmask000", 0, true, false},
                                         Run{"ChosenDatabaseUmask000", 0, false, true},
                                         Run{"ChosenEarlierInstallUmask022", 022, true, true}),
                         [](const testing::TestParamInfo<Run>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarn
