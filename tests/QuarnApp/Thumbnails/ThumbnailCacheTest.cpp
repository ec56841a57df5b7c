/*
 * Exercises ThumbnailCache with a fake generator that counts its calls, so a request answered from
 * memory shows as a count that did not move. Each request runs as a coroutine that writes into a
 * shared Answer, and the tests spin the event loop until that is marked done. Between them they
 * cover joining concurrent requests, building keys from path and side, applying the screen scale,
 * remembering failures and evicting by bounds. The last test uses the shared instance instead of
 * the fake.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <cmath>
#include <limits>

#include "QuarnApp/Thumbnails/ThumbnailCache.hpp"
#include "desktop/FakeThumbnailGenerator.hpp"
#include "desktop/FutureWait.hpp"
#include "support/Eventually.hpp"

namespace quarn {
namespace {

using test::FakeThumbnailGenerator;

// Held by shared_ptr in both the test and the coroutine, so a late result still has somewhere to
// go if the test has already returned.
struct Answer {
    std::optional<QImage> image;
    bool done = false;
    bool onMainThread = false;
};

// The path is taken by value because the coroutine can outlive the caller's argument. The cache is
// only referenced, so it must live until the answer is done.
QCoro::Task<> fetch(ThumbnailCache& cache, std::filesystem::path path, double side, std::shared_ptr<Answer> answer) {
    answer->image = co_await cache.thumbnail(path, side);
    answer->onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    // Set last: whoever waits for done may then read the other two fields.
    answer->done = true;
}

using test::loopUntil;

class ThumbnailCacheTest : public ::testing::Test {
protected:
    // Returns without waiting. A QCoro task starts running when called and goes on after its Task
    // object is dropped, so the result can be discarded.
    std::shared_ptr<Answer> request(const std::filesystem::path& path, double side) {
        auto answer = std::make_shared<Answer>();
        static_cast<void>(fetch(cache, path, side, answer));
        return answer;
    }
    // Requests and waits for the answer.
    std::optional<QImage> thumbnail(const std::filesystem::path& path, double side) {
        const auto answer = request(path, side);
        EXPECT_TRUE(loopUntil([&] { return answer->done; }));
        return answer->image;
    }

    std::shared_ptr<FakeThumbnailGenerator> generator = std::make_shared<FakeThumbnailGenerator>();
    ThumbnailCache::Bounds bounds;
    // Declared last because it is initialised from generator and bounds.
    ThumbnailCache cache{generator, [] { return 1.0; }, bounds};
};

TEST_F(ThumbnailCacheTest, ConcurrentRequestsForOneKeyShareOneGenerationAndOneImage) {
    generator->hold("/p/a.png");
    const auto first = request("/p/a.png", 76);
    // 76.5 truncates to 76, so this request has the same key as the first, which is still held.
    const auto second = request("/p/a.png", 76.5);
    ASSERT_TRUE(test::eventually([&] { return generator->callCount() == 1; }));
    EXPECT_FALSE(first->done);
    generator->release("/p/a.png");
    ASSERT_TRUE(loopUntil([&] { return first->done && second->done; }));

    EXPECT_EQ(generator->callCount(), 1U);
    ASSERT_TRUE(first->image && second->image);
    // Equal cache keys mean both callers received the same image data, not two equal renderings.
    EXPECT_EQ(first->image->cacheKey(), second->image->cacheKey());
    EXPECT_TRUE(first->onMainThread && second->onMainThread);
    // Answered from memory from now on.
    ASSERT_TRUE(thumbnail("/p/a.png", 76.9));
    EXPECT_EQ(generator->callCount(), 1U);
}

// A name that is not UTF-8 showed no thumbnail: its path went through a
// QString and named no file any more.
TEST_F(ThumbnailCacheTest, PathsReachTheGeneratorWithTheirBytes) {
    // \xff and \xfe cannot occur in UTF-8. Decoding turns such bytes into replacement characters,
    // after which this path and the next could not be told apart.
    const std::filesystem::path first("/p/bad\xff\xfe/nar\xe9whal.txt");
    const std::filesystem::path second("/p/bad\xfe\xff/nar\xe9whal.txt");  // the same text once decoded
    ASSERT_TRUE(thumbnail(first, 76));
    ASSERT_TRUE(thumbnail(second, 76));
    const auto calls = generator->calls();
    ASSERT_EQ(calls.size(), 2U) << "one key each";
    EXPECT_EQ(calls[0].path.native(), first.native());
    EXPECT_EQ(calls[1].path.native(), second.native());
    EXPECT_EQ(ThumbnailCache::key(first, 76), "/p/bad\xff\xfe/nar\xe9whal.txt|76");
}

TEST_F(ThumbnailCacheTest, KeysTruncateTheSideAndTheGeneratorIsAskedForItsPixels) {
    struct Row {
        double side;
        std::optional<std::string> key;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The side is truncated, not rounded: 76.9 gives 76 and 4096.5 gives 4096. Anything that
    // leaves no positive whole number has no key: 0.5 becomes 0, and NaN, the infinities and 1e300
    // do not fit an integer.
    const Row rows[] = {
        {76, "/f|76"},  {488, "/f|488"}, {76.2, "/f|76"},  {76.9, "/f|76"}, {1, "/f|1"},
        {4096.5, "/f|4096"}, {0.5, std::nullopt}, {0, std::nullopt}, {-76, std::nullopt}, {nan, std::nullopt},
        {infinity, std::nullopt}, {-infinity, std::nullopt}, {1e300, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.side);
        EXPECT_EQ(ThumbnailCache::key("/f", row.side), row.key);
    }

    // A row square of 38 and the preview's 244, asked at twice their side.
    const auto row = thumbnail("/p/a.png", 38 * 2);
    const auto preview = thumbnail("/p/a.png", 244 * 2);
    // A side without a key gives no image and does not reach the generator, as the count of two
    // below confirms.
    EXPECT_EQ(thumbnail("/p/b.png", nan), std::nullopt);
    ASSERT_TRUE(row && preview);
    ASSERT_EQ(generator->callCount(), 2U);
    EXPECT_EQ(generator->calls()[0].side, 76);
    EXPECT_EQ(generator->calls()[1].side, 488);
    EXPECT_EQ(row->size(), QSize(76, 76));
}

TEST(ThumbnailCacheScale, TheGeneratorIsAskedForTheSideAtTheScreensScale) {
    auto generator = std::make_shared<FakeThumbnailGenerator>();
    ThumbnailCache cache(generator, [] { return 2.0; });
    auto answer = std::make_shared<Answer>();
    static_cast<void>(fetch(cache, "/p/a.png", 76, answer));
    ASSERT_TRUE(loopUntil([&] { return answer->done; }));
    ASSERT_EQ(generator->callCount(), 1U);
    // 76 × 2.0 = 152 pixels.
    EXPECT_EQ(generator->calls()[0].side, 152);
}

TEST_F(ThumbnailCacheTest, AFailureIsRememberedAndNeverAskedForAgain) {
    generator->fail("/missing.png");
    EXPECT_EQ(thumbnail("/missing.png", 76), std::nullopt);
    // 76.3 truncates to 76 and so finds the failure remembered by the request above.
    EXPECT_EQ(thumbnail("/missing.png", 76.3), std::nullopt);
    EXPECT_EQ(generator->callCount(), 1U);
    // Another side is another key.
    EXPECT_EQ(thumbnail("/missing.png", 488), std::nullopt);
    EXPECT_EQ(generator->callCount(), 2U);
}

TEST(ThumbnailCacheBounds, TheLeastRecentlyUsedImageGoesAndALaterRequestMakesItAgain) {
    auto generator = std::make_shared<FakeThumbnailGenerator>();
    // Four bytes a pixel: 76 × 76 × 4 = 23,104 bytes. The limit of two images is therefore 46,208,
    // which a third one exceeds.
    const std::size_t oneImage = 76 * 76 * 4;
    ThumbnailCache cache(generator, [] { return 1.0; }, {.imageBytes = 2 * oneImage, .failures = 2});
    const auto thumbnail = [&](const std::filesystem::path& path) {
        auto answer = std::make_shared<Answer>();
        static_cast<void>(fetch(cache, path, 76, answer));
        EXPECT_TRUE(loopUntil([&] { return answer->done; }));
        return answer->image;
    };

    ASSERT_TRUE(thumbnail("/a"));
    ASSERT_TRUE(thumbnail("/b"));
    ASSERT_TRUE(thumbnail("/a"));  // from memory; now the most recent
    ASSERT_TRUE(thumbnail("/c"));  // drops /b
    // One call each for /a, /b and /c; the second request for /a cost none.
    EXPECT_EQ(generator->callCount(), 3U);
    EXPECT_EQ(cache.imageBytes(), 2 * oneImage);
    ASSERT_TRUE(thumbnail("/a"));
    EXPECT_EQ(generator->callCount(), 3U);
    ASSERT_TRUE(thumbnail("/b"));
    // /b was evicted, so it is generated again, as the fourth call.
    EXPECT_EQ(generator->callCount(), 4U);

    // Two failures are remembered; a third forgets the oldest.
    for (const char* path : {"/x", "/y", "/z"}) {
        generator->fail(path);
        EXPECT_EQ(thumbnail(path), std::nullopt);
    }
    EXPECT_EQ(thumbnail("/z"), std::nullopt);
    // Four calls so far plus one for each of the three failures makes seven; the repeated /z is
    // answered from memory.
    EXPECT_EQ(generator->callCount(), 7U);
    EXPECT_EQ(thumbnail("/x"), std::nullopt);
    // /x was the oldest of three failures with room for two, so it is asked for again.
    EXPECT_EQ(generator->callCount(), 8U);
}

TEST(ThumbnailCacheShared, IsOneInstanceAndGivesNothingForAMissingFile) {
    ThumbnailCache& shared = ThumbnailCache::shared();
    EXPECT_EQ(&shared, &ThumbnailCache::shared());
    auto answer = std::make_shared<Answer>();
    // Goes through the shared cache's own generator. A missing file has to end in an empty answer,
    // delivered on the main thread like a successful one.
    static_cast<void>(fetch(shared, "/nonexistent/quarn/picture.png", 76, answer));
    ASSERT_TRUE(loopUntil([&] { return answer->done; }));
    EXPECT_EQ(answer->image, std::nullopt);
    EXPECT_TRUE(answer->onMainThread);
}

}  // namespace
}  // namespace quarn
