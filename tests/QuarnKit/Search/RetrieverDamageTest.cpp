// A search over a damaged index. Symptom before: with the leaves of the
// full-text index damaged, every full-text failure counted as no hits, so a
// search answered from the vector side alone and never said that the index
// was damaged; nothing had it checked or rebuilt.
#include <gtest/gtest.h>

#include <optional>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Search/Retriever.hpp"
#include "support/DamagedIndex.hpp"
#include "support/RecordingEmbedding.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

// The cause of the error the search of `query` throws; none when it answers.
std::optional<SQLiteError::Cause> searchFailure(Retriever& retriever, std::string_view query) {
    try {
        static_cast<void>(retriever.searchSync(query, 20));
    } catch (const SQLiteError& error) {
        return error.cause();
    }
    return std::nullopt;
}

TEST(RetrieverDamage, DamageMetInTheFullTextSideIsThrown) {
    for (const test::NamedDamage& row : test::kDamageMetBySearch) {
        for (const bool impactIndex : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (impactIndex ? ", impact index" : ", FTS5 only"));
            test::TempDir dir;
            const std::string path = (dir.path() / "m0.sqlite").string();
            test::makeDamagedIndex(path, {"/nowhere"}, row.damage);
            IndexStore store(path);
            Retriever retriever(store, std::make_shared<test::RecordingEmbedding>(), nullptr);
            retriever.setUsesImpactIndex(impactIndex);
            retriever.preload();
            // Whatever the build of the impact index made of the damage.
            retriever.waitForImpactIndex();

            EXPECT_EQ(searchFailure(retriever, "harbour"), SQLiteError::Cause::Corrupt);
        }
    }
}

}  // namespace
}  // namespace quarn
