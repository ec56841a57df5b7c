/*
 * Follows an Enricher through its three questions to a language model: facts about a document, a
 * gloss in another language and a parsed search query. A fake model plays back scripted replies in
 * order and moves a manual clock by the time each reply claims to take, so latencies can be
 * compared exactly. Before a session is made the model has to be available, the text long enough
 * and its language supported. After that, a rejected language leads back to heuristic facts, while
 * other failures become errors without facts.
 */
#include "QuarnKit/Pipeline/Enricher.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/FakeLanguageModel.hpp"
#include "support/ManualClock.hpp"

namespace quarn {
namespace {

using Kind = GenerationError::Kind;
using Reply = test::FakeLanguageModel::Reply;
using Status = Enricher::Status;
using namespace std::string_literals;

// Long enough for its language to be identified reliably and well above the length at which a text
// counts as empty.
const std::string kEnglish =
    "This agreement describes the delivery of office furniture to the new branch office. "
    "The supplier delivers desks, chairs and shelves within four weeks of the order date.";
// The literals are split after some escapes because a hex escape takes in every hex digit that
// follows: without the break, the "de" of "derm" would become part of \xBC. "St\xC3\xBChle" needs
// no break, since h is not a hex digit.
const std::string kGerman =
    "Diese Vereinbarung beschreibt die Lieferung von B\xC3\xBC" "derm\xC3\xB6" "beln an die neue "
    "Zweigstelle. Der Lieferant liefert Tische, St\xC3\xBChle und Regale innerhalb von vier Wochen.";
// Digits and signs only: no language can be identified.
const std::string kNoLanguage = "1234 5678 9012 3456 7890 1234 5678 9012";

// The list of one entity is written with json::array because nlohmann's brace syntax can take a
// single braced value for the value itself, depending on the compiler.
const nlohmann::json kFactsContent = {{"title", "Furniture delivery"},
                                      {"docType", "contract"},
                                      {"summary", "Delivery of office furniture."},
                                      {"entities", nlohmann::json::array({"four weeks"})}};

// Compared word for word with what the model receives, so a change to the instructions in the
// Enricher has to be made here as well.
const char* kEnrichInstructions =
    "You extract structured facts about documents for a file search index.\n"
    "Be concise and literal. Never invent details that are not in the text.\n"
    "Always answer in English, whatever language the document is written in.\n"
    "Keep names, organisations, reference numbers and amounts exactly as written.";

// The target language is part of these instructions, so they match only a gloss requested in
// German.
const char* kGlossInstructions =
    "You describe documents for a file search index, so that someone who does not read the\n"
    "document's language can still find it.\n"
    "Write everything in German, translating the document's terms rather than copying them.\n"
    "The keywords matter most: cover the whole document, and give each topic both its\n"
    "technical name and the plain-language words someone would type instead. Every keyword\n"
    "must be different from the others.\n"
    "Never invent a topic the document does not cover.";

class EnricherTest : public ::testing::Test {
protected:
    // Ties the fake to the clock that enricher() also hands out. Without this, a reply's duration
    // would not show up in the measured latency.
    EnricherTest() { model->useClock(&clock); }

    // Uses whatever model points to at the time of the call, so a test may replace the model
    // first.
    Enricher enricher() const { return Enricher(model, clock.function()); }

    test::ManualClock clock;
    // Declared after clock, and so destroyed before it, because the fake is given a pointer to the
    // clock.
    std::shared_ptr<test::FakeLanguageModel> model = std::make_shared<test::FakeLanguageModel>();
};

TEST_F(EnricherTest, ReadsAvailabilityAndLanguagesOnce) {
    auto many = std::make_shared<test::FakeLanguageModel>(
        std::vector<std::string>{"en", "de-CH", "zh-Hans", "zh-Hant", "-Latn", ""});
    Enricher available(many);
    EXPECT_TRUE(available.isAvailable());
    EXPECT_EQ(available.unavailableReason(), std::nullopt);
    // Only the part before the first hyphen counts: "de-CH" becomes "de", and both Chinese entries
    // fall together as "zh". "-Latn" and the empty entry have nothing in front of a hyphen and are
    // left out.
    EXPECT_EQ(available.supportedLanguageCodes(), (std::set<std::string>{"en", "de", "zh"}));

    Enricher unavailable(test::FakeLanguageModel::unavailable("model not ready"));
    EXPECT_FALSE(unavailable.isAvailable());
    EXPECT_EQ(unavailable.unavailableReason(), "model not ready");
}

TEST_F(EnricherTest, LanguageIsSupported) {
    Enricher e = enricher();
    auto english = e.languageIsSupported(kEnglish);
    EXPECT_TRUE(english.supported);
    EXPECT_EQ(english.detected, "en");
    auto german = e.languageIsSupported(kGerman);
    EXPECT_FALSE(german.supported);
    EXPECT_EQ(german.detected, "de");
    auto none = e.languageIsSupported(kNoLanguage);
    // A text whose language cannot be identified counts as supported, which leaves the decision to
    // the model.
    EXPECT_TRUE(none.supported);
    EXPECT_EQ(none.detected, std::nullopt);
}

// On Linux the system model is unavailable: heuristic facts, no gloss, no parse.
TEST_F(EnricherTest, SystemModelGivesHeuristicFacts) {
    Enricher e;
    EXPECT_FALSE(e.isAvailable());
    EXPECT_EQ(e.unavailableReason(), "no on-device language model");
    Enricher::Result result = e.enrich(kEnglish, "delivery.pdf", "English");
    EXPECT_EQ(result.status, Status::unavailable);
    EXPECT_EQ(result.facts, Enricher::heuristics(kEnglish, "delivery.pdf"));
    EXPECT_EQ(result.language, "en");
    // This enricher runs on the real clock, so no exact value can be expected.
    EXPECT_GE(result.latencyMS, 0);
    Enricher::GlossResult gloss = e.gloss(kEnglish, "delivery.pdf", "German");
    EXPECT_EQ(gloss.status, Status::unavailable);
    EXPECT_EQ(gloss.gloss, std::nullopt);
    // Facts have a heuristic to fall back on, which takes time to run. A gloss has none, so the
    // call returns at once with a latency of 0.
    EXPECT_EQ(gloss.latencyMS, 0);
    EXPECT_EQ(gloss.failure, std::nullopt);
    EXPECT_EQ(e.parse("invoices from last year"), std::nullopt);
}

TEST_F(EnricherTest, UnavailableModelIsNeverAsked) {
    auto unavailable = test::FakeLanguageModel::unavailable("model not ready");
    Enricher e(unavailable, clock.function());
    EXPECT_EQ(e.enrich(kNoLanguage, "n.txt", "English").status, Status::unavailable);
    // The German text would be reported as heuristic if the model were available. Availability
    // outranks the language, so the status is the same for both texts.
    EXPECT_EQ(e.enrich(kGerman, "g.txt", "English").status, Status::unavailable);
    EXPECT_EQ(e.gloss(kGerman, "g.txt", "English").status, Status::unavailable);
    EXPECT_EQ(e.parse("rechnungen"), std::nullopt);
    EXPECT_EQ(unavailable->sessionsMade(), 0u);
}

// Emptiness is judged after condensing: white space at the ends, NULs and runs
// of blanks do not count.
TEST_F(EnricherTest, TwentyCharactersAfterCondensingAreEmpty) {
    struct Row {
        const char* name;
        std::string text;
        // Up to and including 20 characters a text is empty. The grapheme row has five é, a space,
        // two accented e and twelve letters: 20 characters in 29 bytes.
        bool empty;
    } rows[] = {
        {"20 characters", "abcdefghij klmnopqrs", true},
        {"21 characters", "abcdefghij klmnopqrst", false},
        {"20 after trimming and NULs", " \t\n abcdefghij\0 klmnopqrs \n\n\n\t"s, true},
        {"21 whose blank run becomes one space", "abcdefghij \t  klmnopqrs", true},
        {"20 graphemes of many bytes", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 e\xCC\x81" "e\xCC\x81"
                                       "abcdefghijkl", true},
        {"nothing", "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh fake per row starts the session and request counts at zero. It is not tied to
        // the clock, which does no harm because its replies state no duration and the only latency
        // checked is 0.
        model = std::make_shared<test::FakeLanguageModel>();
        if (!row.empty) {
            // Replies are used up in order: the facts serve enrich, the second one serves gloss.
            // Rows that count as empty script nothing, since no session may be made for them.
            model->script(Reply::content(kFactsContent));
            model->script(Reply::content({{"title", "t"}, {"summary", "s"}, {"keywords", nlohmann::json::array()}, {"entities", nlohmann::json::array()}}));
        }
        Enricher e = enricher();
        Enricher::Result facts = e.enrich(row.text, "a.txt", "English");
        Enricher::GlossResult gloss = e.gloss(row.text, "a.txt", "English");
        if (row.empty) {
            EXPECT_EQ(facts.status, Status::emptyText);
            // No heuristic facts either, although the file name alone could have supplied a title.
            // An empty text is reported as such and nothing more.
            EXPECT_EQ(facts.facts, std::nullopt);
            EXPECT_EQ(facts.latencyMS, 0);
            EXPECT_EQ(facts.language, std::nullopt);
            EXPECT_EQ(gloss.status, Status::emptyText);
            EXPECT_EQ(gloss.latencyMS, 0);
            EXPECT_EQ(model->sessionsMade(), 0u);
        } else {
            EXPECT_EQ(facts.status, Status::ok);
            EXPECT_EQ(gloss.status, Status::ok);
            EXPECT_EQ(model->requests().size(), 2u);
        }
    }
}

TEST_F(EnricherTest, EnrichAsksTheModel) {
    model->script(Reply::content(kFactsContent, 0.2507));
    Enricher::Result result = enricher().enrich(kEnglish, "delivery.pdf", "English");
    EXPECT_EQ(result.status, Status::ok);
    EXPECT_EQ(result.facts, DocumentFacts::fromContent(kFactsContent));
    // The latency is cut to whole milliseconds, not rounded: 0.2507 s is 250.7 ms and gives 250.
    EXPECT_EQ(result.latencyMS, 250);
    EXPECT_EQ(result.language, "en");

    ASSERT_EQ(model->requests().size(), 1u);
    const LanguageModelRequest request = model->requests()[0];
    EXPECT_EQ(request.instructions, kEnrichInstructions);
    // The prompt has a fixed order: file name, text, then the demand for the output language at
    // the very end. The text is short and already clean, so condensing leaves it unchanged.
    EXPECT_EQ(request.prompt, "Filename: delivery.pdf\n\nDocument text:\n" + kEnglish +
                                  "\n\nWrite every field in English, translating if the document is in "
                                  "another language.");
    EXPECT_EQ(request.schema.name, "DocumentFacts");
    EXPECT_TRUE(request.includeSchemaInPrompt);
    EXPECT_EQ(model->sessionsMade(), 1u);
}

TEST_F(EnricherTest, EnrichSendsTheCondensedText) {
    std::string longText;
    while (longText.size() < 9000) longText += "word ";
    // The text is now 9003 characters long, more than enough to be shortened.
    longText += "end";
    model->script(Reply::content(kFactsContent));
    (void)enricher().enrich(longText, "long.txt", "English");
    ASSERT_EQ(model->requests().size(), 1u);
    const std::string prompt = model->requests()[0].prompt;
    EXPECT_NE(prompt.find("\n[\xE2\x80\xA6]\n"), std::string::npos);
    // The bound covers the whole prompt, including the file name and the closing sentence, so the
    // text itself has to be shorter still.
    EXPECT_LT(prompt.size(), 6200u);
}

TEST_F(EnricherTest, UnsupportedLanguageFoundBeforeTheRequest) {
    Enricher e = enricher();
    Enricher::Result result = e.enrich(kGerman, "lieferung.pdf", "English");
    // Because the language is refused before any request, the latency is 0, and the detected
    // language is still reported so that a caller can tell why.
    EXPECT_EQ(result.status, Status::heuristic);
    EXPECT_EQ(result.facts, Enricher::heuristics(kGerman, "lieferung.pdf"));
    EXPECT_EQ(result.latencyMS, 0);
    EXPECT_EQ(result.language, "de");
    Enricher::GlossResult gloss = e.gloss(kGerman, "lieferung.pdf", "English");
    EXPECT_EQ(gloss.status, Status::heuristic);
    EXPECT_EQ(gloss.gloss, std::nullopt);
    EXPECT_EQ(gloss.latencyMS, 0);
    // A failure text belongs to the status error only. Falling back because of the language is an
    // expected outcome and leaves it unset.
    EXPECT_EQ(gloss.failure, std::nullopt);
    EXPECT_EQ(e.parse("Rechnungen vom letzten Jahr mit Mehrwertsteuer"), std::nullopt);
    EXPECT_EQ(model->sessionsMade(), 0u);
}

TEST_F(EnricherTest, UnidentifiedLanguageGoesToTheModel) {
    model->script(Reply::content(kFactsContent));
    // The second reply goes to gloss and the third to parse, so the order of the scripted replies
    // has to follow the order of the calls below.
    model->script(Reply::content({{"title", "t"}, {"summary", "s"}, {"keywords", nlohmann::json::array({"k"})}, {"entities", nlohmann::json::array()}}));
    model->script(Reply::content({{"semanticText", "numbers"}, {"fileTypes", nlohmann::json::array()}, {"docType", ""}}));
    Enricher e = enricher();
    Enricher::Result result = e.enrich(kNoLanguage, "n.txt", "English");
    EXPECT_EQ(result.status, Status::ok);
    // The status is ok although no language is known, so callers cannot rely on a language being
    // set after a success.
    EXPECT_EQ(result.language, std::nullopt);
    EXPECT_EQ(e.gloss(kNoLanguage, "n.txt", "English").status, Status::ok);
    EXPECT_TRUE(e.parse("1234 5678"));
    EXPECT_EQ(model->requests().size(), 3u);
}

TEST_F(EnricherTest, ModelRejectsTheLanguage) {
    // The English text passes the enricher's own check, so the refusal can only come from the
    // model. Each of the two calls below uses up one reply.
    model->script(Reply::error(Kind::unsupportedLanguageOrLocale, 0.375));
    model->script(Reply::error(Kind::unsupportedLanguageOrLocale, 0.375));
    Enricher e = enricher();
    Enricher::Result result = e.enrich(kEnglish, "delivery.pdf", "English");
    EXPECT_EQ(result.status, Status::heuristic);
    // The outcome is the same as when the enricher itself finds the language unsupported, apart
    // from the time spent on the request.
    EXPECT_EQ(result.facts, Enricher::heuristics(kEnglish, "delivery.pdf"));
    EXPECT_EQ(result.latencyMS, 375);  // the failed request counts
    EXPECT_EQ(result.language, "en");
    Enricher::GlossResult gloss = e.gloss(kEnglish, "delivery.pdf", "German");
    EXPECT_EQ(gloss.status, Status::heuristic);
    EXPECT_EQ(gloss.latencyMS, 375);
    EXPECT_EQ(gloss.failure, std::nullopt);
}

namespace failures {
// Sits in a named namespace so that the test can show the type's name being reported without its
// qualification, as "ModelCrashed".
struct ModelCrashed : std::runtime_error {
    using std::runtime_error::runtime_error;
};
}  // namespace failures

// Every failure other than an unsupported language: enrich gives no facts and
// the status error; gloss says why.
TEST_F(EnricherTest, EveryOtherFailureIsAnError) {
    struct Row {
        const char* name;
        Reply reply;
        // Generation errors map to fixed phrases, and an answer that does not fit the schema
        // counts as a decoding failure. Other exceptions give the bare type name and the message,
        // as in "out_of_range: index 7". A thrown value that is no exception has no message, so 42
        // becomes "int: unknown error".
        const char* failure;
    } rows[] = {
        {"context", Reply::error(Kind::exceededContextWindowSize, 0.125), "context window exceeded"},
        {"assets", Reply::error(Kind::assetsUnavailable, 0.125), "assets unavailable"},
        {"guardrail", Reply::error(Kind::guardrailViolation, 0.125), "guardrail violation"},
        {"guide", Reply::error(Kind::unsupportedGuide, 0.125), "unsupported guide"},
        {"decoding", Reply::error(Kind::decodingFailure, 0.125), "decoding failure"},
        {"rate", Reply::error(Kind::rateLimited, 0.125), "rate limited"},
        {"concurrent", Reply::error(Kind::concurrentRequests, 0.125), "concurrent requests"},
        {"refusal", Reply::error(Kind::refusal, 0.125), "refusal"},
        {"other generation error", Reply::error(Kind::other, 0.125), "other generation error"},
        {"missing field", Reply::content({{"title", "t"}, {"summary", "s"}}, 0.125), "decoding failure"},
        {"wrong type", Reply::content({{"title", 7}, {"summary", "s"}, {"keywords", nlohmann::json::array()}, {"entities", nlohmann::json::array()}}, 0.125),
         "decoding failure"},
        {"not an object", Reply::content("just text", 0.125), "decoding failure"},
        {"standard exception", Reply::throwing([] { throw std::out_of_range("index 7"); }, 0.125),
         "out_of_range: index 7"},
        {"exception of our own", Reply::throwing([] { throw failures::ModelCrashed("lost the runtime"); }, 0.125),
         "ModelCrashed: lost the runtime"},
        {"not an exception", Reply::throwing([] { throw 42; }, 0.125), "int: unknown error"},
    };
    // One enricher serves every row, which also shows that a failure does not spoil the calls
    // after it.
    Enricher e = enricher();
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One copy each for enrich, gloss and parse. The malformed answers suit none of the three:
        // the one with only title and summary lacks the keywords for a gloss and the semanticText
        // for a query.
        for (int i = 0; i < 3; ++i) model->script(row.reply);
        Enricher::Result result = e.enrich(kEnglish, "delivery.pdf", "English");
        EXPECT_EQ(result.status, Status::error);
        EXPECT_EQ(result.facts, std::nullopt);
        EXPECT_EQ(result.latencyMS, 125);
        EXPECT_EQ(result.language, "en");
        Enricher::GlossResult gloss = e.gloss(kEnglish, "delivery.pdf", "German");
        EXPECT_EQ(gloss.status, Status::error);
        EXPECT_EQ(gloss.gloss, std::nullopt);
        EXPECT_EQ(gloss.latencyMS, 125);
        // Only gloss passes the reason on. From enrich a caller learns just the status, and from
        // parse just that there is no query.
        EXPECT_EQ(gloss.failure, row.failure);
        EXPECT_EQ(e.parse("office furniture contract"), std::nullopt);
    }
    // Exactly one request per call, 45 for the 15 rows, so failed requests are not repeated.
    EXPECT_EQ(model->requests().size(), 3 * std::size(rows));
}

TEST_F(EnricherTest, AnswersAreTakenAsTheyAre) {
    nlohmann::json odd = {{"title", "Ode"},
                          {"docType", "poem"},
                          {"summary", "A poem."},
                          {"entities", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}}};
    model->script(Reply::content(odd));
    Enricher::Result result = enricher().enrich(kEnglish, "ode.txt", "English");
    ASSERT_TRUE(result.facts);
    // The answer is neither matched against the types that the heuristics use nor shortened:
    // "poem" and all ten entities come through, so later code has to cope with unexpected types.
    EXPECT_EQ(result.facts->docType, "poem");
    EXPECT_EQ(result.facts->entities.size(), 10u);
}

TEST_F(EnricherTest, GlossAsksTheModel) {
    // The breaks after \xB6 keep the b of "bel" from being read as a third hex digit. The keywords
    // need no json::array, since a list of two strings is already read as an array here.
    nlohmann::json content = {{"title", "M\xC3\xB6" "bellieferung"},
                              {"summary", "Lieferung von B\xC3\xBC" "rom\xC3\xB6" "beln."},
                              {"keywords", {"M\xC3\xB6" "bel", "Lieferung"}},
                              {"entities", nlohmann::json::array({"vier Wochen"})}};
    model->script(Reply::content(content, 1.5));
    Enricher::GlossResult result = enricher().gloss(kEnglish, "delivery.pdf", "German");
    EXPECT_EQ(result.status, Status::ok);
    EXPECT_EQ(result.gloss, DocumentGloss::fromContent(content));
    EXPECT_EQ(result.latencyMS, 1500);
    EXPECT_EQ(result.failure, std::nullopt);
    ASSERT_EQ(model->requests().size(), 1u);
    const LanguageModelRequest request = model->requests()[0];
    EXPECT_EQ(request.instructions, kGlossInstructions);
    // Unlike the prompt for facts, the closing sentence has no clause about translating. That
    // demand is in the instructions instead.
    EXPECT_EQ(request.prompt,
              "Filename: delivery.pdf\n\nDocument text:\n" + kEnglish + "\n\nWrite every field in German.");
    EXPECT_EQ(request.schema.name, "DocumentGloss");
    EXPECT_TRUE(request.includeSchemaInPrompt);
}

TEST_F(EnricherTest, ParseAsksTheModel) {
    nlohmann::json content = {{"semanticText", "office furniture contracts"},
                              {"fileTypes", nlohmann::json::array({"pdf"})},
                              {"docType", "contract"}};
    model->script(Reply::content(content));
    // The query passes the same language check as a document, so it has to be recognisable as
    // English or not identifiable at all.
    std::optional<ParsedQuery> parsed = enricher().parse("office furniture contracts as pdf");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (ParsedQuery{"office furniture contracts", {"pdf"}, "contract"}));
    ASSERT_EQ(model->requests().size(), 1u);
    const LanguageModelRequest request = model->requests()[0];
    EXPECT_EQ(request.instructions,
              "You turn a natural-language file search into structured search terms.\n"
              "Keep semanticText descriptive \xE2\x80\x94 it is embedded for semantic matching.\n"
              "Preserve the language of the query in semanticText.");
    // The query follows its label unchanged, words such as "as pdf" included. Separating the file
    // type from the search text is left to the model.
    EXPECT_EQ(request.prompt, "Search: office furniture contracts as pdf");
    EXPECT_EQ(request.schema.name, "ParsedQuery");
}

// File names may hold any bytes; they reach the model as given, and the
// request document stays valid JSON.
TEST_F(EnricherTest, FileNameBytesReachTheModel) {
    model->script(Reply::content(kFactsContent));
    (void)enricher().enrich(kEnglish, "caf\xE9.pdf", "English");
    ASSERT_EQ(model->requests().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix. The lone byte E9 is not valid UTF-8 and still arrives unchanged.
    EXPECT_EQ(model->requests()[0].prompt.rfind("Filename: caf\xE9.pdf\n", 0), 0u);
    auto parsed = nlohmann::json::parse(model->requests()[0].jsonText());
    // JSON text has to be valid UTF-8, and nlohmann's dump throws on other bytes by default. The
    // bad byte therefore becomes U+FFFD, the bytes EF BF BD, in the JSON document only.
    EXPECT_EQ(parsed["prompt"].get<std::string>().rfind("Filename: caf\xEF\xBF\xBD.pdf\n", 0), 0u);
}

// Callers share one Enricher across threads; its tables are built once, on
// first use, whichever thread comes first.
TEST(EnricherConcurrency, ThreadsShareOneEnricher) {
    const std::string texts[] = {kEnglish, kGerman, kNoLanguage,
                                 "Invoice\nAnna Schmidt paid EUR 1.250,00 on 5 March 2024."};
    // Pointing to a const Enricher limits the threads to its const methods, which are the ones
    // meant to be called at the same time.
    auto shared = std::make_shared<const Enricher>();
    // Sized before the threads start, so the outer vector does not move while they run. Each
    // thread appends only to its own entry, which is why no lock is needed.
    std::vector<std::vector<Enricher::Result>> results(4);
    {
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < results.size(); ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 5; ++round) {
                    for (const std::string& text : texts) results[t].push_back(shared->enrich(text, "a.txt", "English"));
                }
            });
        }
        // Joining comes before the results are read, and a std::thread destroyed while still
        // joinable would end the program.
        for (std::thread& thread : threads) thread.join();
    }
    for (const auto& perThread : results) {
        ASSERT_EQ(perThread.size(), 5 * std::size(texts));
        for (std::size_t i = 0; i < perThread.size(); ++i) {
            // Each thread went through the four texts in order, five times, so the remainder finds
            // the text again: result 6 belongs to texts[2], the one without a language.
            const std::string& text = texts[i % std::size(texts)];
            EXPECT_EQ(perThread[i].facts, Enricher::heuristics(text, "a.txt"));
            // The shared enricher uses the system model, so every result takes the heuristic path,
            // and that is the path which uses the shared tables.
            EXPECT_EQ(perThread[i].status, Status::unavailable);
        }
    }
}

TEST(EnricherStatus, RawValues) {
    struct Row {
        Status status;
        const char* raw;
    } rows[] = {{Status::ok, "ok"},
                {Status::heuristic, "heuristic"},
                {Status::unavailable, "unavailable"},
                {Status::error, "error"},
                {Status::emptyText, "empty_text"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.raw);
        // Both directions are checked for each status, so a stored raw value reads back as the
        // status it was written from.
        EXPECT_EQ(Enricher::rawValue(row.status), row.raw);
        EXPECT_EQ(Enricher::status(row.raw), row.status);
    }
    // The raw value is "empty_text", so the enumerator's own name is not accepted. Matching is
    // exact and case-sensitive, and an unknown value gives no status instead of a default.
    EXPECT_EQ(Enricher::status("emptyText"), std::nullopt);
    EXPECT_EQ(Enricher::status("OK"), std::nullopt);
    EXPECT_EQ(Enricher::status(""), std::nullopt);
}

// Tested directly because gloss reports this kind as heuristic with no failure text, so its label
// does not show up there. The message "x" does not appear in the label, which depends on the kind
// alone.
TEST(EnricherLabel, UnsupportedLanguage) {
    EXPECT_EQ(Enricher::label(GenerationError(Kind::unsupportedLanguageOrLocale, "x")), "unsupported language");
}

}  // namespace
}  // namespace quarn
