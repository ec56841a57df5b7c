/*
 * Checks text recognition from the installed language list through a real Tesseract run to the
 * fakes that other tests put in its place. Recognisers are obtained per thread, so PerThreadEngine
 * is tested on its own with a small counter type that shows when an engine is built. The language
 * and reading tests depend on the machine having the English, German, French and Spanish data
 * installed.
 */
#include "Platform/TextRecognition/TesseractRecognizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "Platform/Linux/PerThreadEngine.hpp"
#include "support/FakeImageAnalysis.hpp"
#include "support/ImageFixtures.hpp"

namespace quarn {
namespace {

// English comes first and the rest are sorted, hence the sort check from the second entry. "osd"
// is Tesseract's data for orientation and script detection, not a language.
TEST(TextRecognition, SupportedLanguagesAreTheInstalledDataWithoutOsd) {
    auto languages = TextRecognition::supportedRecognitionLanguages();
    ASSERT_FALSE(languages.empty());
    EXPECT_EQ(languages.front(), "eng");
    EXPECT_EQ(std::count(languages.begin(), languages.end(), "osd"), 0);
    for (const char* installed : {"deu", "fra", "spa"}) {
        EXPECT_EQ(std::count(languages.begin(), languages.end(), installed), 1) << installed;
    }
    EXPECT_TRUE(std::is_sorted(languages.begin() + 1, languages.end()));
}

// The one test that starts the real engine (about a second): printed text in
// a rendered picture comes back as its lines.
TEST(TextRecognition, TesseractReadsPrintedLines) {
    TesseractRecognizer recognizer;
    auto bitmap = test::bitmapOfText("Invoice\nTotal 12.50", 800, 300);
    auto lines = recognizer.perform({{"eng"}}, bitmap);
    ASSERT_GE(lines.size(), 1u);
    std::string all;
    for (const auto& line : lines) {
        ASSERT_EQ(line.candidates.size(), 1u);
        EXPECT_FALSE(line.candidates.front().empty());
        all += line.candidates.front() + "\n";
    }
    // Just the one word is required, so a misread character elsewhere does not fail the test.
    EXPECT_NE(all.find("Total"), std::string::npos) << all;
}

// No language, an empty bitmap and an unknown language must each throw rather than return an empty
// result.
TEST(TextRecognition, TesseractRefusesRequestsItCannotServe) {
    TesseractRecognizer recognizer;
    auto bitmap = test::bitmapOfText("x", 10, 10, 8);
    EXPECT_THROW(recognizer.perform({{}}, bitmap), TextRecognitionError);
    EXPECT_THROW(recognizer.perform({{"eng"}}, Bitmap()), TextRecognitionError);
    EXPECT_THROW(recognizer.perform({{"no-such-language"}}, bitmap), TextRecognitionError);
}

TEST(TextRecognition, TopCandidatesTakesAtMostWhatThereIs) {
    TextObservation observation{{"best", "second"}};
    EXPECT_EQ(observation.topCandidates(1), std::vector<std::string>{"best"});
    EXPECT_EQ(observation.topCandidates(5).size(), 2u);
    EXPECT_TRUE(TextObservation{}.topCandidates(1).empty());
}

// The id records which factory call built the engine.
struct Counter {
    int id;
};

TEST(PerThreadEngine, EachThreadKeepsItsOwnEngineUntilTheFactoryChanges) {
    std::atomic<int> made{0};
    PerThreadEngine<Counter> engines([&] { return std::make_unique<Counter>(Counter{made++}); });
    Counter& first = engines.forThisThread();
    EXPECT_EQ(&engines.forThisThread(), &first);
    int otherThreadsId = -1;
    // Joining before the id is read ensures the other thread has finished writing it.
    std::thread([&] { otherThreadsId = engines.forThisThread().id; }).join();
    EXPECT_NE(otherThreadsId, first.id);
    EXPECT_EQ(made, 2);

    // Replacing the factory hands back the old one and makes engines already built obsolete, so
    // this thread gets 100 instead of its id 0.
    auto previous = engines.replaceFactory([] { return std::make_unique<Counter>(Counter{100}); });
    EXPECT_EQ(engines.forThisThread().id, 100);
    engines.replaceFactory(std::move(previous));
    // The counter had reached 2, so id 2 shows a newly built engine, not the first one restored.
    EXPECT_EQ(engines.forThisThread().id, 2);
}

TEST(FakeImageAnalysis, ReplacesTheEnginesWhileAlive) {
    {
        test::FakeTextRecognition fake([](int, const Bitmap&) { return test::linesOf({"fake"}); });
        auto lines = TextRecognition::forThisThread().perform({{"eng"}}, Bitmap(3, 2));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(fake.sizes(), (std::vector<test::BitmapSize>{{3, 2}}));
    }
    // No fake is in force here, so this thread gets the classifier that has no model and finds
    // nothing.
    ImageClassifier& system = ImageClassification::forThisThread();
    EXPECT_NE(dynamic_cast<NoModelClassifier*>(&system), nullptr);
    EXPECT_TRUE(system.perform(Bitmap(1, 1)).empty());
}

}  // namespace
}  // namespace quarn
