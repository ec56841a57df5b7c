// The indexed corpus watched on real inotify events with a short quiet
// period: files added, edited, renamed and deleted are followed by the same
// searches a user would type, and the watcher changes no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "AcceptanceFixture.hpp"
#include "QuarnKit/Pipeline/IndexWatcher.hpp"
#include "support/Eventually.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::AcceptanceCorpus::Snapshot;
using test::AcceptanceCorpus::snapshot;
using test::eventually;

class Watch : public test::AcceptanceFixture {
protected:
    // Whether `query` finds `path` first (nothing: finds nothing at all).
    bool findsFirst(const std::string& query, const std::optional<std::string>& path) {
        const auto found = search(query);
        if (!path) return found.empty();
        return !found.empty() && found.front() == *path;
    }

    bool finds(const std::string& query, const std::string& path) {
        const auto found = search(query);
        return std::find(found.begin(), found.end(), path) != found.end();
    }

    // The test's own changes, mirrored in `expected`.
    void write(const std::string& relative, const std::string& bytes) {
        std::ofstream(root() / relative, std::ios::binary | std::ios::trunc) << bytes;
        expected[relative] = bytes;
    }
    void rename(const std::string& from, const std::string& to) {
        fs::rename(root() / from, root() / to);
        expected[to] = expected[from];
        expected.erase(from);
    }
    void remove(const std::string& relative) {
        fs::remove(root() / relative);
        expected.erase(relative);
    }

    Snapshot expected;
};

TEST_F(Watch, SearchesFollowAddedEditedRenamedAndDeletedFiles) {
    expected = snapshot(root());
    ASSERT_EQ(indexCorpus().failed, 0);
    auto watcher = IndexWatcher::create(dbPath(), 0.3, 0.1, watcherIndexers(),
                                        [](const IndexWatcher::Update&, IndexWatcher::Trigger) {});
    ASSERT_EQ(watcher->start().size(), 1u);

    write("notes/hovercraft.txt", "The hovercraft crosses the estuary at low tide.\n");
    EXPECT_TRUE(eventually([&] { return findsFirst("hovercraft estuary", "notes/hovercraft.txt"); })) << "add";

    write("text/english.txt", "The cello workshop restores old instruments with spruce tops.\n");
    EXPECT_TRUE(eventually([&] { return findsFirst("cello", "text/english.txt"); })) << "edit";
    EXPECT_TRUE(findsFirst("violin", std::nullopt)) << "the old words are gone";

    rename("documents/Orchard Report.docx", "documents/Orchard Report 2025.docx");
    EXPECT_TRUE(eventually([&] { return findsFirst("apricot harvest", "documents/Orchard Report 2025.docx"); }))
        << "rename";
    EXPECT_FALSE(finds("frost blankets", "documents/Orchard Report.docx"));

    remove("notes/kayak-rental.md");
    EXPECT_TRUE(eventually([&] { return findsFirst("ext:md", std::nullopt); })) << "delete";
    EXPECT_TRUE(findsFirst("paddles boathouse", std::nullopt));

    // Searches for untouched files still find them.
    EXPECT_TRUE(findsFirst("marmalade", "images/receipt.png"));
    EXPECT_TRUE(findsFirst("airship hangar", "presentations/Zeppelin Pitch.key"));
    EXPECT_TRUE(findsFirst("mirror calibration", "presentations/Nebula Roadmap.pptx"));

    watcher->stop();
    EXPECT_EQ(snapshot(root()), expected);
}

}  // namespace
}  // namespace quarn
