/*
 * Exercises the path from text to one normalised vector per script, and the cases where an
 * Embedder yields none. Most tests go through Fixture, whose fake model source lets them choose
 * dimension, token vectors, missing assets and failures per script and then count lookups, loads
 * and download requests. A few build an Embedder without arguments and so run on the system
 * models. An embedder remembers what it learned about a script, so a test has to configure the
 * fake before the first embed of that script unless the later change is the point.
 */
#include "QuarnKit/Pipeline/Embedder.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "QuarnKit/Support/Language/Script.hpp"
#include "support/FakeContextualEmbeddings.hpp"

namespace quarn {
namespace {

using test::FakeContextualEmbeddings;
using test::FakeModel;
using test::TokenVectors;

// Passed as the script hint, so the language of the test text plays no part in choosing the model.
const std::optional<std::string> latinScript = std::string("Latn");

// The model ignores its text and answers with the same token vectors each time. They are captured
// by value because the function outlives this call.
FakeModel withVectors(TokenVectors vectors, int dimension) {
    FakeModel model;
    model.dimension = dimension;
    model.tokenVectors = [vectors](std::string_view) { return vectors; };
    return model;
}

// Member order matters: the embedder's initialiser reads fake, so fake has to be declared first.
// Both sides share ownership, which lets a test change a model or read its counters after the
// embedder has started using it.
struct Fixture {
    std::shared_ptr<FakeContextualEmbeddings> fake = std::make_shared<FakeContextualEmbeddings>();
    std::shared_ptr<Embedder> embedder = std::make_shared<Embedder>(fake);
};

TEST(Embedder, PoolsTheMeanOfTokenVectorsAndNormalisesIt) {
    struct Row {
        const char* name;
        TokenVectors tokens;
        int dimension;
        // The divisor is the number of tokens, even for a component that some tokens lack. With
        // {4} and {2, 6} at dimension 2 the sums are 6 and 6, and dividing both by 2 gives {3, 3}.
        // Components past the dimension, such as the 99s, are dropped.
        std::vector<double> mean;  // expected mean before normalisation
    } rows[] = {
        {"two tokens", {{1, 2}, {3, 4}}, 2, {2, 3}},
        {"longer token vectors are cut", {{1, 2, 99}, {3, 4, 99}}, 2, {2, 3}},
        {"shorter ones fill what they have", {{4}, {2, 6}}, 2, {3, 3}},
        {"one token", {{0, 0, 5}}, 3, {0, 0, 5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        f.fake->set(NLScript::Latin, withVectors(row.tokens, row.dimension));
        std::optional<EmbeddingVector> vector = f.embedder->embed("text", latinScript);
        ASSERT_TRUE(vector);
        EXPECT_EQ(vector->space, "Latn");
        double squares = 0;
        for (double m : row.mean) squares += m * m;
        // The comparison below is exact, so the rounding steps have to match the embedder's: the
        // scale is computed in double and narrowed to float, then multiplied by the mean narrowed
        // to float. For {2, 3} the squares sum to 13 and the scale is about 0.277.
        float scale = static_cast<float>(1.0 / std::sqrt(squares));
        ASSERT_EQ(vector->values.size(), row.mean.size());
        for (std::size_t i = 0; i < row.mean.size(); ++i) {
            EXPECT_EQ(vector->values[i], static_cast<float>(row.mean[i]) * scale);
        }
    }
}

TEST(Embedder, YieldsNothingWhenThereIsNothingToEmbed) {
    struct Row {
        const char* name;
        FakeModel model;
        std::string text;
    } rows[] = {
        {"empty text", FakeModel{}, ""},
        {"no tokens", withVectors({}, 4), "text"},
        {"zero vectors", withVectors({{0, 0, 0, 0}, {0, 0, 0, 0}}, 4), "text"},
        {"norm at the threshold", withVectors({{1e-9, 0}}, 2), "text"},
        {"NaN components", withVectors({{std::nan(""), 1}}, 2), "text"},
        {"infinite components", withVectors({{INFINITY, 1}}, 2), "text"},
        {"means beyond the float range", withVectors({{1e300, 1e300}}, 2), "text"},
        {"dimension 0", withVectors({{1, 2}}, 0), "text"},
        {"token vectors fail", [] { FakeModel m; m.vectorsFail = true; return m; }(), "text"},
    };
    // A usable vector needs a finite norm above a small threshold, since the mean is divided by
    // it. A norm of exactly 1e-9 is refused, NaN and infinity are refused, and 1e300 squared
    // already overflows a double. With no tokens or dimension 0 there is nothing to average.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        f.fake->set(NLScript::Latin, row.model);
        EXPECT_FALSE(f.embedder->embed(row.text, latinScript));
    }
    // Just above the threshold still counts.
    Fixture f;
    // This norm is twice the refused one, which pins the limit from both sides: at least 1e-9 and
    // below 2e-9.
    f.fake->set(NLScript::Latin, withVectors({{2e-9, 0}}, 2));
    EXPECT_TRUE(f.embedder->embed("text", latinScript));
}

TEST(Embedder, RemembersScriptsWithoutAUsableModel) {
    struct Row {
        const char* name;
        std::string tag;
        FakeModel model;
        // One lookup after two embeds means the bad outcome was remembered. Zero means the tag was
        // turned down before any model was asked for.
        int lookups;  // of the Cyrillic model, after two embeds
        int loads;
        bool missing;
    } rows[] = {
        {"no model", "Cyrl", [] { FakeModel m; m.exists = false; return m; }(), 1, 0, false},
        {"assets not on disk", "Cyrl", [] { FakeModel m; m.assetsOnDisk = false; return m; }(), 1, 0, true},
        {"load fails", "Cyrl", [] { FakeModel m; m.loadFails = true; return m; }(), 1, 1, false},
        {"a tag of no platform script", "Hani", FakeModel{}, 0, 0, false},
        {"the transformer's space", "e5", FakeModel{}, 0, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        // The Cyrillic model is set for the last two rows as well, where it is usable. Zero
        // lookups there show that an unknown hint does not fall back to detecting the script of
        // the Cyrillic text.
        f.fake->set(NLScript::Cyrillic, row.model);
        EXPECT_FALSE(f.embedder->embed("привет мир", row.tag));
        EXPECT_FALSE(f.embedder->embed("привет мир", row.tag));
        EXPECT_EQ(f.fake->lookups(NLScript::Cyrillic), row.lookups);
        EXPECT_EQ(f.fake->loads(NLScript::Cyrillic), row.loads);
        // Only missing assets are reported, because a download can cure them. A script without a
        // model, or one whose load failed, stays out of the set.
        EXPECT_EQ(f.embedder->missingAssets(), row.missing ? std::set<std::string>{row.tag} : std::set<std::string>{});
        EXPECT_EQ(f.embedder->dimension(), 0);
    }
}

TEST(Embedder, LoadsEachModelOnceAndRetriesFailedVectors) {
    Fixture f;
    FakeModel flaky;
    flaky.vectorsFail = true;
    f.fake->set(NLScript::Latin, flaky);
    EXPECT_FALSE(f.embedder->embed("one", latinScript));
    // This changes the behaviour of the model that is already loaded, as the counts of 1 below
    // confirm. Failing to produce vectors is treated as a passing fault of one call, unlike a
    // failed load, which rules the script out for later embeds.
    f.fake->set(NLScript::Latin, FakeModel{});
    EXPECT_TRUE(f.embedder->embed("two", latinScript));
    EXPECT_TRUE(f.embedder->embed("three", latinScript));
    EXPECT_EQ(f.fake->lookups(NLScript::Latin), 1);
    EXPECT_EQ(f.fake->loads(NLScript::Latin), 1);
}

TEST(Embedder, HintOverridesDetection) {
    Fixture f;
    std::optional<EmbeddingVector> hinted = f.embedder->embed("привет мир", latinScript);
    ASSERT_TRUE(hinted);
    EXPECT_EQ(hinted->space, "Latn");
    // Nothing was loaded for the script the text is really written in, so a hint replaces
    // detection rather than being checked against it.
    EXPECT_EQ(f.fake->loads(NLScript::Cyrillic), 0);
    std::optional<EmbeddingVector> detected = f.embedder->embed("привет мир", std::nullopt);
    ASSERT_TRUE(detected);
    EXPECT_EQ(detected->space, "Cyrl");
    EXPECT_EQ(f.fake->loads(NLScript::Cyrillic), 1);
}

TEST(Embedder, EmbedsOnlyTheFirst4000Characters) {
    // Every text reaches the model cut to its first 4000 characters, counted
    // as user-perceived characters (an "e" with a combining accent is one).
    Fixture f;
    std::vector<std::string> seen;
    FakeModel recording;
    // Four components match the fake's default dimension of 4, so the embeds succeed and the
    // recorded text is the only thing under test.
    recording.tokenVectors = [&seen](std::string_view text) {
        seen.emplace_back(text);
        return TokenVectors{{1, 2, 3, 4}};
    };
    f.fake->set(NLScript::Latin, recording);
    std::string accented;
    // Each round adds one character of three bytes, an "e" and a two-byte accent. Counting bytes
    // would cut after 1333 of them, counting code points after 2000, so only counting whole
    // characters leaves 4000 of the 4001.
    for (int i = 0; i < 4001; ++i) accented += "e\xCC\x81";
    std::string plain(4000, 'a');
    ASSERT_TRUE(f.embedder->embed(accented, latinScript));
    ASSERT_TRUE(f.embedder->embed(plain + "tail", latinScript));
    ASSERT_TRUE(f.embedder->embed("short", latinScript));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], accented.substr(0, 4000 * 3));
    EXPECT_EQ(seen[1], plain);
    EXPECT_EQ(seen[2], "short");
}

TEST(Embedder, LongTextsEmbedAsTheirPrefix) {
    auto embedder = std::make_shared<Embedder>();
    std::string prefix;
    while (prefix.size() < 4000) prefix += "indexing folders ";
    // The loop stops at 4012 bytes, the first multiple of 17 to reach 4000. Trimmed to 4000 ASCII
    // characters, the prefix ends exactly where the embedder cuts, so the words appended below
    // never reach the model.
    prefix.resize(4000);
    std::optional<EmbeddingVector> whole = embedder->embed(prefix + " something else entirely", std::nullopt);
    std::optional<EmbeddingVector> cut = embedder->embed(prefix, std::nullopt);
    ASSERT_TRUE(whole && cut);
    EXPECT_EQ(whole->values, cut->values);
}

TEST(Embedder, MissingAssetsCanBeDownloaded) {
    struct Row {
        const char* name;
        AssetsResult result;
        bool ok;
    } rows[] = {
        {"available", AssetsResult::available, true},
        {"not available", AssetsResult::notAvailable, false},
        {"error", AssetsResult::error, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        FakeModel missing;
        missing.assetsOnDisk = false;
        missing.requestResult = row.result;
        f.fake->set(NLScript::Greek, missing);
        // The set of missing assets is filled by embedding, so this failed attempt has to come
        // before the check of missingAssets().
        EXPECT_FALSE(f.embedder->embed("καλημέρα", std::nullopt));
        EXPECT_EQ(f.embedder->missingAssets(), std::set<std::string>{"Grek"});

        EXPECT_EQ(f.embedder->downloadAssets("Grek"), row.ok);
        EXPECT_EQ(f.fake->requests(NLScript::Greek), 1);
        // A successful download removes the tag and also lifts the remembered refusal, otherwise
        // the embed below would still yield nothing. After a failed one both stay as they were.
        EXPECT_EQ(f.embedder->missingAssets().empty(), row.ok);
        std::optional<EmbeddingVector> after = f.embedder->embed("καλημέρα", std::nullopt);
        EXPECT_EQ(after.has_value(), row.ok);
        if (after) {
            EXPECT_EQ(after->space, "Grek");
        }
    }
}

// The answer says whether the assets are there, not whether a download ran: true without a request
// when they are on disk, false without a request when there is no model to fetch them for.
TEST(Embedder, DownloadAssetsAnswersWithoutRequestingWhenItCan) {
    Fixture f;
    FakeModel none;
    none.exists = false;
    f.fake->set(NLScript::Hebrew, none);
    EXPECT_FALSE(f.embedder->downloadAssets("Hebr"));  // no model
    EXPECT_FALSE(f.embedder->downloadAssets("Hani"));  // not a tag of the table
    EXPECT_TRUE(f.embedder->downloadAssets("Latn"));   // already on disk
    EXPECT_EQ(f.fake->requests(NLScript::Latin), 0);
    EXPECT_EQ(f.fake->requests(NLScript::Hebrew), 0);
}

TEST(Embedder, DownloadsAllMissingAssetsInTableOrder) {
    Fixture f;
    FakeModel fails;
    fails.assetsOnDisk = false;
    fails.requestResult = AssetsResult::error;
    FakeModel succeeds;
    succeeds.assetsOnDisk = false;
    FakeModel none;
    none.exists = false;
    // The models are set in a different order from the expected reports, so the order of the
    // reports has to come from the script table.
    f.fake->set(NLScript::Korean, succeeds);
    f.fake->set(NLScript::Cyrillic, fails);
    f.fake->set(NLScript::Greek, succeeds);
    f.fake->set(NLScript::Arabic, none);

    std::vector<std::pair<std::string, bool>> reports;
    // No embed came before, so missing scripts are found by this call itself and not taken from
    // missingAssets(). Arabic has no model and is therefore neither counted nor reported, and
    // neither are the scripts whose assets are present.
    Embedder::AssetDownloads counts =
        f.embedder->downloadAllAssets([&](const std::string& tag, bool ok) { reports.emplace_back(tag, ok); });
    EXPECT_EQ(counts.ok, 2);
    EXPECT_EQ(counts.failed, 1);
    EXPECT_EQ(reports, (std::vector<std::pair<std::string, bool>>{{"Cyrl", false}, {"Grek", true}, {"Kore", true}}));

    // Now only Cyrillic is missing; without a progress function it still counts.
    counts = f.embedder->downloadAllAssets(nullptr);
    EXPECT_EQ(counts.ok, 0);
    EXPECT_EQ(counts.failed, 1);
}

// Relies on the system models being on disk for every script, which SystemModelsCoverEveryScript
// checks by itself.
TEST(Embedder, DownloadAllWithEverythingPresentDoesNothing) {
    auto embedder = std::make_shared<Embedder>();
    int calls = 0;
    Embedder::AssetDownloads counts = embedder->downloadAllAssets([&](const std::string&, bool) { ++calls; });
    EXPECT_EQ(counts.ok, 0);
    EXPECT_EQ(counts.failed, 0);
    EXPECT_EQ(calls, 0);
}

TEST(Embedder, StatusListsEveryScriptWithoutLoading) {
    Fixture f;
    FakeModel none;
    none.exists = false;
    FakeModel missing;
    missing.assetsOnDisk = false;
    // A dimension other than the default of 4 shows that the status is read from the model itself,
    // even while its assets are missing.
    missing.dimension = 7;
    f.fake->set(NLScript::Cyrillic, none);
    f.fake->set(NLScript::Greek, missing);
    std::vector<Embedder::ScriptStatus> status = f.embedder->status();
    const std::vector<Script::Entry>& all = Script::all();
    // The loop indexes status by the positions of the script table, so a length mismatch has to
    // end the test here.
    ASSERT_EQ(status.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].tag);
        const Embedder::ScriptStatus& entry = status[i];
        EXPECT_EQ(entry.tag, all[i].tag);
        if (entry.tag == "Cyrl") {
            EXPECT_FALSE(entry.hasModel);
            EXPECT_FALSE(entry.assetsOnDisk);
            EXPECT_EQ(entry.dimension, 0);
        } else if (entry.tag == "Grek") {
            EXPECT_TRUE(entry.hasModel);
            EXPECT_FALSE(entry.assetsOnDisk);
            EXPECT_EQ(entry.dimension, 7);
        } else {
            EXPECT_TRUE(entry.hasModel);
            EXPECT_TRUE(entry.assetsOnDisk);
            EXPECT_EQ(entry.dimension, 4);
        }
        EXPECT_EQ(f.fake->loads(all[i].script), 0);
    }
    EXPECT_EQ(f.embedder->dimension(), 0);
    // Asking for the status leaves no trace. Greek was seen without its assets, yet it does not
    // count as missing until an embed needs it.
    EXPECT_TRUE(f.embedder->missingAssets().empty());
}

TEST(Embedder, FirstLoadedModelFixesTheDimension) {
    Fixture f;
    FakeModel wide;
    wide.dimension = 8;
    f.fake->set(NLScript::Cyrillic, wide);
    EXPECT_EQ(f.embedder->dimension(), 0);
    // An empty text loads the model before it finds nothing to embed.
    EXPECT_FALSE(f.embedder->embed("", latinScript));
    EXPECT_EQ(f.embedder->dimension(), 4);
    std::optional<EmbeddingVector> cyrillic = f.embedder->embed("привет", std::nullopt);
    ASSERT_TRUE(cyrillic);
    // Vectors follow their own model, so their length can differ from dimension(), which keeps the
    // value of the first model loaded. Code that sizes storage by dimension() must not assume it
    // fits every script.
    EXPECT_EQ(cyrillic->values.size(), 8u);
    EXPECT_EQ(f.embedder->dimension(), 4);
}

// Queries get no special form here, so their vectors can be compared directly with passage vectors
// of the same space.
TEST(Embedder, QueriesEmbedLikePassages) {
    Fixture f;
    std::optional<EmbeddingVector> passage = f.embedder->embed("find my notes", std::nullopt);
    std::optional<EmbeddingVector> query = f.embedder->embedQuery("find my notes", std::nullopt);
    ASSERT_TRUE(passage && query);
    EXPECT_EQ(query->values, passage->values);
    EXPECT_EQ(query->space, passage->space);
}

TEST(Embedder, WorkersGetFreshInstances) {
    Fixture f;
    ASSERT_TRUE(f.embedder->embed("hello", latinScript));
    std::shared_ptr<TextEmbedding> worker = f.embedder->forWorker();
    ASSERT_NE(worker, nullptr);
    EXPECT_NE(worker.get(), f.embedder.get());
    // The worker shares the source of models but not the loaded ones, so it starts at dimension 0
    // and loads Latin again. That makes two loads: one for the original, one for the worker.
    EXPECT_EQ(worker->dimension(), 0);
    ASSERT_TRUE(worker->embed("hello", latinScript));
    EXPECT_EQ(f.fake->loads(NLScript::Latin), 2);
}

TEST(Embedder, SystemModelsCoverEveryScript) {
    auto embedder = std::make_shared<Embedder>();
    for (const Embedder::ScriptStatus& entry : embedder->status()) {
        SCOPED_TRACE(entry.tag);
        EXPECT_TRUE(entry.hasModel);
        EXPECT_TRUE(entry.assetsOnDisk);
        EXPECT_EQ(entry.dimension, 256);
    }
    struct Row {
        const char* text;
        const char* space;
    } rows[] = {
        {"The quarterly report is due on Friday.", "Latn"},
        {"Отчёт за квартал нужно сдать в пятницу.", "Cyrl"},
        {"四半期報告書は金曜日が締め切りです。", "Jpan"},
        {"รายงานประจำไตรมาสต้องส่งวันศุกร์", "Thai"},
    };
    // Without a hint the script comes from the text. The Japanese row mixes kanji and kana and
    // still has to land in the one Japanese space.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::optional<EmbeddingVector> vector = embedder->embed(row.text, std::nullopt);
        ASSERT_TRUE(vector);
        EXPECT_EQ(vector->space, row.space);
        ASSERT_EQ(vector->values.size(), 256u);
        double squares = 0;
        for (float v : vector->values) squares += double(v) * v;
        // The components are floats, so rounding keeps the sum of squares from being exactly 1.
        EXPECT_NEAR(squares, 1.0, 1e-5);
    }
    EXPECT_EQ(embedder->dimension(), 256);
    EXPECT_FALSE(embedder->embed("... !!! ---", latinScript));  // no word tokens
}

}  // namespace
}  // namespace quarn
