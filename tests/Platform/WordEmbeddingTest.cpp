#include "Platform/WordEmbedding/WordEmbedding.hpp"

#include <gtest/gtest.h>

#include "support/TempDir.hpp"

namespace quarn {
namespace {

// A thesaurus in MyThes' v2 layout, written by the test.
void writeThesaurus(const test::TempDir& dir) {
    const std::string data =
        "UTF-8\n"
        "budget|2\n"
        "(noun)|budget|plan (generic term)|allocation|financial plan\n"
        "(verb)|budget|estimate|allocation\n"
        "cost|1\n"
        "(noun)|price|expense\n";
    dir.write("th_xx_XX_v2.dat", data);
    // The index: encoding, entry count, then word|byte offset of its entry.
    std::string index = "UTF-8\n2\n";
    index += "budget|" + std::to_string(data.find("budget|2")) + "\n";
    index += "cost|" + std::to_string(data.find("cost|1")) + "\n";
    dir.write("th_xx_XX_v2.idx", index);
}

TEST(WordEmbedding, NeighboursFromAThesaurus) {
    test::TempDir dir;
    writeThesaurus(dir);
    auto embedding = makeWordEmbedding("xx", dir.path());
    ASSERT_NE(embedding, nullptr);
    auto budget = embedding->neighbours("budget", 8);
    std::vector<std::string> words;
    for (const auto& n : budget) words.push_back(n.word);
    // The word itself, annotations and phrases are left out; repeats count once.
    EXPECT_EQ(words, (std::vector<std::string>{"plan", "allocation", "estimate"}));
    for (const auto& n : budget) {
        EXPECT_GT(n.distance, 0);
        EXPECT_LT(n.distance, 1);
    }
    EXPECT_LT(budget[0].distance, budget[2].distance);
    EXPECT_EQ(embedding->neighbours("budget", 1).size(), 1u);
    EXPECT_TRUE(embedding->neighbours("unknown", 8).empty());
    EXPECT_TRUE(embedding->neighbours("", 8).empty());
}

TEST(WordEmbedding, MissingLanguageIsNull) {
    test::TempDir dir;
    writeThesaurus(dir);
    EXPECT_EQ(makeWordEmbedding("zz", dir.path()), nullptr);
    EXPECT_EQ(makeWordEmbedding("../x", dir.path()), nullptr);
    EXPECT_EQ(makeWordEmbedding("", dir.path()), nullptr);
}

TEST(WordEmbedding, InstalledEnglishThesaurus) {
    auto english = makeWordEmbedding("en");
    if (english == nullptr) GTEST_SKIP() << "mythes-en-us is not installed";
    EXPECT_FALSE(english->neighbours("budget", 8).empty());
}

}  // namespace
}  // namespace quarn
