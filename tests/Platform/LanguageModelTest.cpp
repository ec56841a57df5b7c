/*
 * Checks the contract between callers and a language model: ask for availability, make a session
 * from instructions, then call respond with a prompt and a schema. The system model on Linux must
 * refuse in a defined way, while schemas and requests must turn into exact, valid JSON. The last
 * test covers the scripted fake, whose replies, clock and request log are shared by the sessions
 * it makes.
 */
#include "Platform/LanguageModel/LanguageModel.hpp"

#include <gtest/gtest.h>

#include "support/FakeLanguageModel.hpp"

namespace quarn {
namespace {

TEST(LanguageModel, SystemModelIsUnavailableOnLinux) {
    auto model = makeSystemLanguageModel();
    LanguageModelAvailability availability = model->availability();
    EXPECT_FALSE(availability.isAvailable);
    EXPECT_EQ(availability.reason, "no on-device language model");
    EXPECT_TRUE(model->supportedLanguages().empty());
    // Making the session must succeed even with no model behind it. The call stands outside the
    // try block because the failure is expected from respond.
    auto session = model->makeSession("instructions");
    try {
        (void)session->respond("prompt", GenerationSchema{}, true);
        // Reached only if respond returns. FAIL records the error and leaves the test, so the
        // catch block alone leads to a pass.
        FAIL() << "an unavailable model answered";
    } catch (const GenerationError& e) {
        EXPECT_EQ(e.kind(), GenerationError::Kind::assetsUnavailable);
    }
}

TEST(LanguageModel, SchemaKeepsFieldOrderAndDescriptions) {
    GenerationSchema schema{"Facts",
                            {{"title", GenerationSchema::Type::text, "A title \u2014 short"},
                             {"entities", GenerationSchema::Type::textList, "Names"},
                             {"kind", GenerationSchema::Type::text, "Kind"}}};
    // Compares the dumped text, not parsed values, so that order counts. Sorted keys would put
    // "entities" before "title" and "additionalProperties" first. The dash must also come through
    // as itself, not as an escape.
    EXPECT_EQ(schema.json().dump(),
              "{\"title\":\"Facts\",\"type\":\"object\",\"properties\":{"
              "\"title\":{\"type\":\"string\",\"description\":\"A title \u2014 short\"},"
              "\"entities\":{\"type\":\"array\",\"description\":\"Names\",\"items\":{\"type\":\"string\"}},"
              "\"kind\":{\"type\":\"string\",\"description\":\"Kind\"}},"
              "\"required\":[\"title\",\"entities\",\"kind\"],\"additionalProperties\":false}");
}

// A file name is any bytes; the request a model receives must still be valid JSON.
TEST(LanguageModel, RequestTextReplacesIllFormedUTF8) {
    // The byte E9 opens a multi-byte sequence in UTF-8, but a full stop follows, so the sequence
    // is broken. That one byte becomes U+FFFD, the bytes EF BF BD, and the text around it stays.
    LanguageModelRequest request{"be brief", "Filename: caf\xE9.txt", {}, true};
    auto parsed = nlohmann::json::parse(request.jsonText());
    EXPECT_EQ(parsed["prompt"], "Filename: caf\xEF\xBF\xBD.txt");
    EXPECT_EQ(parsed["instructions"], "be brief");
    EXPECT_EQ(parsed["includeSchemaInPrompt"], true);
}

TEST(FakeLanguageModel, ScriptedRepliesInOrder) {
    test::ManualClock clock;
    test::FakeLanguageModel model({"en", "de-CH"});
    model.useClock(&clock);
    model.script(test::FakeLanguageModel::Reply::content({{"a", 1}}, 0.25));
    model.script(test::FakeLanguageModel::Reply::error(GenerationError::Kind::refusal));
    double start = clock.now();
    auto session = model.makeSession("first");
    EXPECT_EQ(session->respond("p1", {}, true), (nlohmann::json{{"a", 1}}));
    // The reply's delay of 0.25 shows up on the manual clock, which is why useClock comes before
    // the first respond.
    EXPECT_DOUBLE_EQ(clock.now() - start, 0.25);
    EXPECT_THROW((void)model.makeSession("second")->respond("p2", {}, false), GenerationError);
    // Both scripted replies are used up by now, so a further call throws std::logic_error instead
    // of inventing an answer.
    EXPECT_THROW((void)model.makeSession("third")->respond("p3", {}, true), std::logic_error);
    // Calls that threw are logged too, hence three requests. The assertion must stop the test
    // here, since the next lines index the log.
    ASSERT_EQ(model.requests().size(), 3u);
    EXPECT_EQ(model.requests()[1].instructions, "second");
    EXPECT_EQ(model.requests()[1].prompt, "p2");
    EXPECT_FALSE(model.requests()[1].includeSchemaInPrompt);
    EXPECT_EQ(model.sessionsMade(), 3u);
}

}  // namespace
}  // namespace quarn
