/*
 * Runs GlossPass over a real SQLite index in a temporary folder, with a scripted language model, a
 * recording embedder and a manual clock standing in for what is slow or varies. A typical case
 * adds document rows, scripts the replies it expects to be used, runs the pass, and compares the
 * report with what the index then holds. The column gloss_ms carries a document's state: 0 means
 * still waiting, -1 means done without a gloss, and a positive value means glossed and gives the
 * latency in milliseconds. Store and model are shared by the passes of one test, so rows and
 * recorded requests carry over between them.
 */
#include "QuarnKit/Pipeline/GlossPass.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "QuarnKit/Index/SQLiteDB/SQLiteError.hpp"
#include "QuarnKit/Support/Language/Script.hpp"
#include "QuarnKit/Support/Text.hpp"
#include "support/FakeLanguageModel.hpp"
#include "support/ManualClock.hpp"
#include "support/RecordingEmbedding.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using Kind = GenerationError::Kind;
using Reply = test::FakeLanguageModel::Reply;

// The same news in three languages, each text longer than the pass's minimum, so that tests can
// cut it to just below or exactly at that length.
const std::string kParkGerman =
    "Die Stadtverwaltung hat beschlossen, den Park im Zentrum der Stadt im kommenden Fr\xC3\xBChjahr "
    "vollst\xC3\xA4ndig zu erneuern. Dabei sollen neue B\xC3\xA4ume gepflanzt, die Wege verbreitert und "
    "zus\xC3\xA4tzliche B\xC3\xA4nke f\xC3\xBCr \xC3\xA4ltere Menschen aufgestellt werden. Die Arbeiten "
    "beginnen voraussichtlich im M\xC3\xA4rz und dauern etwa sechs Monate.";
// Some literals are split after an escape because a hex escape takes in every hex digit that
// follows: without the split, the "c" of "cid" would be read as part of the byte before it.
const std::string kParkFrench =
    "La municipalit\xC3\xA9 a d\xC3\xA9" "cid\xC3\xA9 de r\xC3\xA9nover enti\xC3\xA8rement le parc situ\xC3\xA9 "
    "au centre de la ville au printemps prochain. De nouveaux arbres seront plant\xC3\xA9s, les all\xC3\xA9" "es "
    "seront \xC3\xA9largies et des bancs suppl\xC3\xA9mentaires seront install\xC3\xA9s pour les personnes "
    "\xC3\xA2g\xC3\xA9" "es. Les travaux devraient commencer en mars et durer environ six mois.";
const std::string kParkEnglish =
    "The city council has decided to renovate the park in the centre of town completely next spring. "
    "New trees will be planted, the paths widened and extra benches put up for older people. Work is "
    "expected to begin in March and to last about six months.";

const nlohmann::json kEnglishGloss = {
    {"title", "Park renovation"},
    {"summary", "The city will renovate the central park next spring, planting new trees, widening the paths "
                "and adding benches for older people."},
    {"keywords", {"park", "renovation", "trees", "benches"}},
    {"entities", {"March"}}};
// Still German: the model did not translate.
const nlohmann::json kGermanGloss = {
    {"title", "Erneuerung des Parks"},
    {"summary", "Die Stadtverwaltung erneuert den Park im Zentrum der Stadt. Es werden neue B\xC3\xA4ume "
                "gepflanzt, die Wege werden verbreitert und es kommen zus\xC3\xA4tzliche B\xC3\xA4nke dazu."},
    {"keywords", {"Park", "B\xC3\xA4ume", "Wege"}},
    {"entities", {"M\xC3\xA4rz"}}};

// The text expected both in the stored chunk and in the call to the embedder. It goes through
// compose(), whose own output is pinned separately by GlossPassCompose.
std::string englishText() { return GlossPass::compose(DocumentGloss::fromContent(kEnglishGloss)); }

class GlossPassTest : public ::testing::Test {
protected:
    // The model's replies advance the same clock that the Enricher measures with, so a reply
    // scripted to take 1.5 seconds is recorded as exactly 1500 ms.
    GlossPassTest() { model->useClock(&clock); }

    // A document row at `relative` in `language` whose body is `body` (no
    // chunk when empty); `modified` orders the candidates, newest first.
    std::int64_t addDocument(const std::string& relative, const std::string& language, const std::string& body,
                             double modified = 1'700'000'000) {
        IndexStore::FileUpsert row;
        row.path = (dir.path() / relative).string();
        row.name = std::filesystem::path(relative).filename().string();
        row.uttype = "public.plain-text";
        row.modifiedAt = modified;
        row.quickHash = "hash";
        row.tier = 1;
        row.language = language;
        std::int64_t id = store.upsertFile(row);
        // With no chunk the document has a row but no text, which the pass counts under emptyText.
        if (!body.empty()) store.db().transaction([&] { store.insertChunk(id, 0, "body", body, "Latn"); });
        return id;
    }

    // An unknown id makes at(0) throw, so a missing row cannot pass for 0, the mark of a waiting
    // document.
    std::int64_t glossMS(std::int64_t id) {
        return store.db().query("SELECT gloss_ms FROM files WHERE id = ?;", {id},
                                [](const Statement& s) { return s.integer(0); })
            .at(0);
    }

    struct StoredGloss {
        std::int64_t ord = 0;
        std::string text;
        std::string space;  // "" without a vector
        bool operator==(const StoredGloss&) const = default;
    };

    std::vector<StoredGloss> glosses(std::int64_t id) {
        // The left join keeps a gloss that has no vector, and coalesce turns its missing space
        // into "". No order is asked for, since the tests expect one gloss at most.
        return store.db().query(
            "SELECT c.ord, c.text, coalesce(v.space, '') FROM chunks c LEFT JOIN vectors v ON v.chunk_id = c.id "
            "WHERE c.file_id = ? AND c.source = 'gloss';",
            {id}, [](const Statement& s) { return StoredGloss{s.integer(0), s.text(1), s.text(2)}; });
    }

    // Each call builds a new pass on the fixture's store and embedder, with English as the target.
    // `over` replaces the fixture's model; `source` and `pathContains` narrow the choice of
    // documents.
    GlossPass pass(std::shared_ptr<const LanguageModel> over = nullptr,
                   std::optional<std::string> source = std::nullopt,
                   std::optional<std::string> pathContains = std::nullopt) {
        auto enricher = std::make_shared<const Enricher>(over ? over : model, clock.function());
        return GlossPass(store, embedder, enricher, "en", "English", std::move(source), std::move(pathContains));
    }

    // The order of these members matters: the store opens its file inside `dir`, and the model
    // keeps a pointer to `clock`. Members are destroyed in reverse, so each user goes before what
    // it uses.
    test::TempDir dir;
    IndexStore store{(dir.path() / "index.sqlite").string()};
    std::shared_ptr<test::RecordingEmbedding> embedder = std::make_shared<test::RecordingEmbedding>("Latn");
    test::ManualClock clock;
    std::shared_ptr<test::FakeLanguageModel> model =
        std::make_shared<test::FakeLanguageModel>(std::vector<std::string>{"en", "de", "fr"});
};

TEST(GlossPassCompose, JoinsTheFieldsOfAGloss) {
    // The folding row covers case, accents and width: its fourth keyword begins with a fullwidth
    // C. The first form wins, trimmed but with its accent kept. Entities get no such care: " Ann "
    // and " Bob " are joined with their inner spaces, and only the ends of the joined part are
    // trimmed.
    struct Row {
        const char* name;
        DocumentGloss gloss;
        std::string text;
    } rows[] = {
        {"every field", {"Title", "Summary.", {"one", "two"}, {"Ann", "Bob"}}, "Title\nSummary.\none, two\nAnn, Bob"},
        {"keywords trimmed, empty ones dropped", {"T", "", {" one\n", "", " \t", "two "}, {}}, "T\none, two"},
        {"repeats under folding keep the first form",
         {"", "", {" Caf\xC3\xA9 ", "cafe", "CAF\xC3\x89", "\xEF\xBC\xA3" "afe", "tea"}, {}},
         "Caf\xC3\xA9, tea"},
        {"entities joined as given, the part trimmed", {"", "", {}, {" Ann ", " Bob "}}, "Ann ,  Bob"},
        {"parts trimmed and empty parts dropped", {"  Title \n", "\n", {}, {""}}, "Title"},
        {"nothing at all", {"", "", {}, {}}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GlossPass::compose(row.gloss), row.text);
    }
}

// The pass relies on paragraphs of ordinary prose reaching the confidence
// threshold at the minimum length.
TEST(GlossPassLanguage, RealParagraphsAreConfident) {
    struct Row {
        const char* name;
        const std::string& text;
        const char* code;
    } rows[] = {{"German", kParkGerman, "de"}, {"French", kParkFrench, "fr"}, {"English", kParkEnglish, "en"}};
    for (const Row& row : rows) {
        // The shortest length the pass accepts is the hardest to judge, so it is tried beside the
        // full text. Lengths are counted in graphemes, since an umlaut takes two bytes but is one
        // character.
        for (std::size_t chars : {GlossPass::minimumChars, Text::graphemeCount(row.text)}) {
            SCOPED_TRACE(std::string(row.name) + " of " + std::to_string(chars) + " characters");
            ASSERT_GE(Text::graphemeCount(row.text), GlossPass::minimumChars);
            std::optional<Script::Hypothesis> hypothesis =
                Script::languageHypothesis(Text::graphemePrefix(row.text, chars));
            ASSERT_TRUE(hypothesis);
            EXPECT_EQ(hypothesis->code, row.code);
            EXPECT_GE(hypothesis->confidence, GlossPass::minimumConfidence);
        }
    }
}

TEST_F(GlossPassTest, GlossesAForeignDocument) {
    std::int64_t id = addDocument("park.txt", "de", kParkGerman);
    model->script(Reply::content(kEnglishGloss, 1.5));
    std::vector<std::string> seen;
    GlossPass::Report report = pass().run(10, [&](const GlossPass::Report& soFar, const std::string& name,
                                                  const std::string& text) {
        EXPECT_EQ(soFar.glossed, 1);
        // The callback runs when the document is already counted, while the elapsed time is still
        // unset.
        EXPECT_EQ(soFar.elapsed, 0);
        seen.push_back(name + ": " + text);
    });

    EXPECT_EQ(report.glossed, 1);
    EXPECT_EQ(report.retried, 0);
    EXPECT_EQ(report.failed + report.outOfReach + report.emptyText + report.notForeign + report.wrongLanguage, 0);
    EXPECT_EQ(report.totalMS, 1500);
    EXPECT_EQ(report.meanMS(), 1500);
    EXPECT_GE(report.elapsed, 0);
    EXPECT_EQ(seen, std::vector<std::string>{"park.txt: " + englishText()});
    ASSERT_EQ(model->requests().size(), 1u);
    EXPECT_NE(model->requests()[0].prompt.find("Filename: park.txt"), std::string::npos);
    EXPECT_EQ(embedder->calls(), (std::vector<test::RecordingEmbedding::Call>{{englishText(), "Latn"}}));
    // The gloss is a chunk of its own at ord 30000, far from the body, which addDocument stores at
    // ord 0.
    EXPECT_EQ(glosses(id), (std::vector<StoredGloss>{{30000, englishText(), "Latn"}}));
    EXPECT_EQ(glossMS(id), 1500);
    // A nonzero gloss_ms takes the document out of the candidates, so a second run would not gloss
    // it again.
    EXPECT_TRUE(store.filesNeedingGloss("en", std::nullopt, std::nullopt, 10).empty());
}

// A gloss whose vector cannot be made is stored all the same, found by its words.
TEST_F(GlossPassTest, KeepsAGlossWithoutAVector) {
    std::int64_t id = addDocument("park.txt", "de", kParkGerman);
    model->script(Reply::content(kEnglishGloss, 0.25));
    // Only the vector is lost: the chunk is stored with an empty space, and 0.25 seconds is still
    // recorded as 250 ms, which marks the document done.
    embedder->fails = true;
    EXPECT_EQ(pass().run(10).glossed, 1);
    EXPECT_EQ(glosses(id), (std::vector<StoredGloss>{{30000, englishText(), ""}}));
    EXPECT_EQ(glossMS(id), 250);
}

TEST_F(GlossPassTest, AsksOnceMoreWhenTheGlossIsStillForeign) {
    std::int64_t id = addDocument("park.txt", "de", kParkGerman);
    model->script(Reply::content(kGermanGloss, 0.5));
    model->script(Reply::content(kEnglishGloss, 0.25));
    GlossPass::Report report = pass().run(10);
    EXPECT_EQ(report.glossed, 1);
    EXPECT_EQ(report.retried, 1);
    EXPECT_EQ(report.wrongLanguage, 0);
    // The total counts both requests, 500 + 250 ms, while the document's own gloss_ms keeps just
    // the first.
    EXPECT_EQ(report.totalMS, 750);
    ASSERT_EQ(model->requests().size(), 2u);
    // The second request repeats the first word for word; the pass counts on the model answering
    // differently, not on a changed prompt.
    EXPECT_EQ(model->requests()[1].prompt, model->requests()[0].prompt);
    EXPECT_EQ(model->requests()[1].instructions, model->requests()[0].instructions);
    EXPECT_EQ(glosses(id), (std::vector<StoredGloss>{{30000, englishText(), "Latn"}}));
    EXPECT_EQ(glossMS(id), 500);  // the first request's latency
}

TEST_F(GlossPassTest, GivesUpWhenTheSecondGlossIsNoBetter) {
    // Whatever goes wrong with the second reply, the outcome is counted as wrongLanguage, because
    // the first gloss was already in the wrong language.
    struct Row {
        const char* name;
        Reply second;
    } rows[] = {
        {"still foreign", Reply::content(kGermanGloss, 0.25)},
        {"the second request fails", Reply::error(Kind::guardrailViolation, 0.25)},
        {"the second gloss is empty", Reply::content({{"title", ""}, {"summary", ""}, {"keywords", nlohmann::json::array()}, {"entities", nlohmann::json::array()}}, 0.25)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::int64_t id = addDocument("park.txt", "de", kParkGerman);
        model->script(Reply::content(kGermanGloss, 0.5));
        model->script(row.second);
        int progressCalls = 0;
        GlossPass::Report report =
            pass().run(10, [&](const GlossPass::Report&, const std::string&, const std::string&) { ++progressCalls; });
        EXPECT_EQ(report.wrongLanguage, 1);
        // `retried` counts only second attempts that gave a usable gloss, and an error in the
        // second request does not count as `failed`.
        EXPECT_EQ(report.glossed + report.retried + report.failed, 0);
        EXPECT_EQ(report.totalMS, 750);
        EXPECT_EQ(progressCalls, 0);
        EXPECT_TRUE(glosses(id).empty());
        EXPECT_EQ(glossMS(id), -1);
        // The next row uses the same path, so the document is removed to start again from a
        // waiting one.
        store.deleteFile(id);
    }
    // Two requests for each row, six in all: there is never a third attempt.
    EXPECT_EQ(model->requests().size(), 2 * std::size(rows));
}

// Whatever the model fails with, the file is marked done after one request and
// the run goes on.
TEST_F(GlossPassTest, CountsModelFailures) {
    // `reasons` is filled for failures only; a language the model refuses or does not list is out
    // of reach and leaves no reason. Time spent on a failed request still counts, 0.125 seconds as
    // 125 ms. The last row has no reply because the model must not be asked at all: its language
    // list already rules German out.
    struct Row {
        const char* name;
        std::vector<std::string> languages;  // the model's
        std::optional<Reply> reply;
        std::int64_t outOfReach, failed;
        std::map<std::string, std::int64_t> reasons;
        std::int64_t totalMS;
    } rows[] = {
        {"a generation error", {"en", "de"}, Reply::error(Kind::guardrailViolation, 0.125), 0, 1,
         {{"guardrail violation", 1}}, 125},
        {"an exception", {"en", "de"}, Reply::throwing([] { throw std::runtime_error("lost"); }, 0.125), 0, 1,
         {{"runtime_error: lost", 1}}, 125},
        {"an undecodable answer", {"en", "de"}, Reply::content("text", 0.125), 0, 1, {{"decoding failure", 1}}, 125},
        {"a gloss of empty fields", {"en", "de"},
         Reply::content({{"title", " "}, {"summary", ""}, {"keywords", {""}}, {"entities", nlohmann::json::array()}}, 0.125), 0, 1,
         {{"empty gloss", 1}}, 125},
        {"the model refuses the language", {"en", "de"}, Reply::error(Kind::unsupportedLanguageOrLocale, 0.125), 1,
         0, {}, 125},
        {"the model lists no German", {"en", "fr"}, std::nullopt, 1, 0, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The languages differ by row and the requests are counted from zero, so each row gets its
        // own model.
        auto fake = std::make_shared<test::FakeLanguageModel>(row.languages);
        fake->useClock(&clock);
        if (row.reply) fake->script(*row.reply);
        std::int64_t id = addDocument("park.txt", "de", kParkGerman);
        GlossPass::Report report = pass(fake).run(10);
        EXPECT_EQ(report.outOfReach, row.outOfReach);
        EXPECT_EQ(report.failed, row.failed);
        EXPECT_EQ(report.failureReasons, row.reasons);
        EXPECT_EQ(report.totalMS, row.totalMS);
        EXPECT_EQ(report.glossed + report.retried + report.wrongLanguage, 0);
        EXPECT_EQ(fake->requests().size(), row.reply ? 1u : 0u);
        EXPECT_TRUE(glosses(id).empty());
        EXPECT_EQ(glossMS(id), -1);
        store.deleteFile(id);
    }
}

// Regression: without a language model every foreign document used to be
// visited and marked done, so none would ever be glossed once a model exists.
TEST_F(GlossPassTest, AnUnavailableModelMarksNothing) {
    std::int64_t id = addDocument("park.txt", "de", kParkGerman);
    // This body is too short to need a model, and an ordinary run would mark it done. It must stay
    // waiting too, which shows that the pass stops before judging any document.
    std::int64_t shortOne = addDocument("short.txt", "de", "Kurz.");
    GlossPass::Report report = pass(test::FakeLanguageModel::unavailable("no model")).run(10);
    EXPECT_EQ(report.glossed + report.outOfReach + report.emptyText + report.notForeign + report.wrongLanguage +
                  report.retried + report.failed + report.totalMS,
              0);
    EXPECT_TRUE(report.failureReasons.empty());
    EXPECT_EQ(glossMS(id), 0);
    EXPECT_EQ(glossMS(shortOne), 0);

    model->script(Reply::content(kEnglishGloss, 0.5));
    // The second run, now with a working model, still finds both documents: one is glossed and the
    // short one is counted as empty text.
    report = pass().run(10);
    EXPECT_EQ(report.glossed, 1);
    EXPECT_EQ(report.emptyText, 1);
    EXPECT_EQ(glossMS(id), 500);
}

// Bodies that are too short or not confidently foreign are marked done
// without asking the model.
TEST_F(GlossPassTest, JudgesTheBodyBeforeAsking) {
    // `stored` is "de" throughout, which makes the pass pick the document; the language detected
    // in the body then decides. English text is therefore turned away in spite of its label, and
    // so are digits, which show no language. The 199 and 200 character rows sit on either side of
    // the minimum length.
    struct Row {
        const char* name;
        std::string body;
        std::string stored;  // the language the index holds
        std::int64_t emptyText, notForeign, glossed;
    } rows[] = {
        {"no body", "", "de", 1, 0, 0},
        {"199 characters", Text::graphemePrefix(kParkGerman, 199), "de", 1, 0, 0},
        {"200 characters", Text::graphemePrefix(kParkGerman, 200), "de", 0, 0, 1},
        {"in the target language", kParkEnglish, "de", 0, 1, 0},
        {"digits only", std::string(300, '7'), "de", 0, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The model's list of requests grows from row to row, so only the difference belongs to
        // this one.
        std::size_t asked = model->requests().size();
        if (row.glossed > 0) model->script(Reply::content(kEnglishGloss, 0.5));
        std::int64_t id = addDocument("doc.txt", row.stored, row.body);
        GlossPass::Report report = pass().run(10);
        EXPECT_EQ(report.emptyText, row.emptyText);
        EXPECT_EQ(report.notForeign, row.notForeign);
        EXPECT_EQ(report.glossed, row.glossed);
        EXPECT_EQ(model->requests().size() - asked, static_cast<std::size_t>(row.glossed));
        EXPECT_EQ(glossMS(id), row.glossed > 0 ? 500 : -1);
        EXPECT_TRUE(store.filesNeedingGloss("en", std::nullopt, std::nullopt, 10).empty());
        store.deleteFile(id);
    }
}

TEST_F(GlossPassTest, VisitsOnlyTheChosenDocumentsNewestFirst) {
    std::int64_t older = addDocument("old/park.txt", "de", kParkGerman, 100);
    std::int64_t newer = addDocument("new/park.txt", "de", kParkGerman, 200);
    std::int64_t french = addDocument("new/parc.txt", "fr", kParkFrench, 300);
    // This row has the latest time and the same uttype as the others, so its name alone is what
    // keeps it from being chosen.
    std::int64_t code = addDocument("new/park.py", "de", kParkGerman, 400);

    model->script(Reply::content(kEnglishGloss, 0.5));
    // Both German texts match, and the limit of 1 takes the one modified at 200 before the one at
    // 100.
    EXPECT_EQ(pass(nullptr, "de").run(1).glossed, 1);
    EXPECT_EQ(glossMS(newer), 500);
    EXPECT_EQ(glossMS(older), 0);

    model->script(Reply::content(kEnglishGloss, 0.5));
    // Under new/ the French text is the only candidate left: the German one was glossed by the
    // first run and the .py file is passed over. One gloss is therefore expected in spite of the
    // limit of 10.
    EXPECT_EQ(pass(nullptr, std::nullopt, "new/").run(10).glossed, 1);
    EXPECT_EQ(glossMS(french), 500);
    EXPECT_EQ(glossMS(older), 0);
    EXPECT_EQ(glossMS(code), 0);
}

TEST_F(GlossPassTest, PagesUpToTheLimit) {
    // One transaction spares a commit for each of the 1000 rows. The bodies stay empty, so
    // addDocument does not open a transaction of its own inside this one.
    store.db().transaction([&] {
        for (int i = 0; i < 1000; ++i) addDocument("doc" + std::to_string(i) + ".txt", "de", "", i);
    });
    int pages = 0;
    // Counts how often the pass asks the index for candidates, by looking for that query's
    // condition in each statement SQLite starts. The callback is a plain function pointer and can
    // capture nothing, so the counter reaches it through the context argument.
    sqlite3_trace_v2(
        store.db().handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void* statement, void*) {
            if (std::string(sqlite3_sql(static_cast<sqlite3_stmt*>(statement))).find("gloss_ms = 0") != std::string::npos)
                ++*static_cast<int*>(context);
            return 0;
        },
        &pages);
    // A limit of zero or less must end the run before it queries for candidates even once.
    for (std::int64_t limit : {0, -3}) {
        SCOPED_TRACE(limit);
        GlossPass::Report report = pass().run(limit);
        EXPECT_EQ(report.emptyText, 0);
        EXPECT_GE(report.elapsed, 0);
        EXPECT_EQ(pages, 0);
    }
    GlossPass::Report report = pass().run(150);
    // The trace must end here: it holds a pointer to the local `pages`, while the store lives on
    // after this function returns.
    sqlite3_trace_v2(store.db().handle(), 0, nullptr, nullptr);
    EXPECT_EQ(report.emptyText, 150);
    // Two queries for 150 documents: the candidates come in pages, and the run stops at the limit,
    // leaving 1000 - 150 = 850 waiting.
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(store.filesNeedingGloss("en", std::nullopt, std::nullopt, 1000).size(), 850u);
}

TEST_F(GlossPassTest, PreviewJudgesWithoutWriting) {
    std::int64_t german = addDocument("park.txt", "de", kParkGerman, 300);
    std::int64_t shortOne = addDocument("short.txt", "fr", "Court.", 200);
    addDocument("parc.txt", "fr", kParkFrench, 100);

    // The limit of 2 keeps the two newest, modified at 300 and 200, and leaves out the one at 100.
    std::vector<GlossPass::PreviewEntry> entries = pass().preview(2);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "park.txt");
    EXPECT_EQ(entries[0].stored, "de");
    EXPECT_EQ(entries[0].detected, "de");
    EXPECT_GE(entries[0].confidence, GlossPass::minimumConfidence);
    EXPECT_EQ(entries[0].chars, static_cast<std::int64_t>(Text::graphemeCount(kParkGerman)));
    EXPECT_EQ(entries[1].name, "short.txt");
    EXPECT_EQ(entries[1].stored, "fr");
    // Six characters are below the minimum, so no language is reported and the confidence stays 0,
    // while the language stored in the index is still shown.
    EXPECT_EQ(entries[1].detected, std::nullopt);
    EXPECT_EQ(entries[1].confidence, 0);
    EXPECT_EQ(entries[1].chars, 6);

    EXPECT_TRUE(pass().preview(0).empty());
    // All three documents are listed again, since an earlier preview marks none of them as done.
    EXPECT_EQ(pass().preview(10).size(), 3u);
    EXPECT_TRUE(model->requests().empty());
    EXPECT_EQ(glossMS(german), 0);
    EXPECT_EQ(glossMS(shortOne), 0);
}

TEST_F(GlossPassTest, ThrowsTheFirstStoreError) {
    std::int64_t saved = addDocument("a.txt", "de", "Kurz.", 200);
    std::int64_t refused = addDocument("b.txt", "de", "Kurz.", 100);
    // The trigger rejects the change of gloss_ms for the second document alone. The first is
    // newer, so it is handled before the error occurs.
    store.db().exec("CREATE TRIGGER refuse BEFORE UPDATE OF gloss_ms ON files WHEN new.id = " +
                    std::to_string(refused) + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // Unlike a failure of the model, which is counted and passed over, an error of the store ends
    // the run and reaches the caller.
    EXPECT_THROW((void)pass().run(10), SQLiteError);
    // The first document's mark survives the error, so progress is saved document by document; the
    // refused one stays at 0 and remains a candidate for a later run.
    EXPECT_EQ(glossMS(saved), -1);
    EXPECT_EQ(glossMS(refused), 0);
}

}  // namespace
}  // namespace quarn
