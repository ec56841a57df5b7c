// A search that meets a damaged index. Symptoms before: with the leaf pages
// of `chunks` damaged, the first search that read a chunk killed the
// application (the service reported the damage with the path of the store it
// had just let go); with the leaves of the full-text index damaged, keyword
// search failed or lost rows in silence and the answers came from the vector
// side alone, so the index was never checked nor rebuilt.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "QuarnApp/SearchService.hpp"
#include "desktop/FutureWait.hpp"
#include "support/DamagedIndex.hpp"
#include "support/RecordingEmbedding.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using test::awaited;
// The application's engine over `path`, with a stand-in query embedder.
std::unique_ptr<SearchService> serviceOverDamage(const std::string& path) {
    SearchService::Dependencies d;
    d.embedder = std::make_shared<test::RecordingEmbedding>();
    d.bestEmbedder = [] { return std::make_shared<test::RecordingEmbedding>(); };
    d.path = QString::fromStdString(path);
    return std::make_unique<SearchService>(std::move(d));
}

TEST(SearchServiceDamage, ASearchThatMeetsDamageLetsTheIndexGoAndAsksForItsRepair) {
    for (const test::NamedDamage& row : test::kDamageMetBySearch) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        const std::string path = (dir.path() / "m0.sqlite").string();
        test::makeDamagedIndex(path, {"/nowhere"}, row.damage);
        auto service = serviceOverDamage(path);
        QSignalSpy damaged(service.get(), &SearchService::indexDamaged);
        // Opening reads none of the damaged pages.
        ASSERT_TRUE(std::holds_alternative<SearchStates::Ready>(awaited(service->open(QString::fromStdString(path)))));
        EXPECT_EQ(damaged.count(), 0);

        const SearchAnswer answer = awaited(service->search("harbour", 20));

        EXPECT_TRUE(answer.results.empty());
        EXPECT_EQ(answer.error, QString::fromUtf8(SearchService::kDamagedIndexNotice));
        EXPECT_EQ(damaged.count(), 1);
        // The next search opens the file again and meets the same damage:
        // the same answer, and the repair is not asked for twice.
        EXPECT_EQ(awaited(service->search("lighthouse keeper", 20)).error,
                  QString::fromUtf8(SearchService::kDamagedIndexNotice));
        EXPECT_EQ(damaged.count(), 1);
    }
}

}  // namespace
}  // namespace quarn
