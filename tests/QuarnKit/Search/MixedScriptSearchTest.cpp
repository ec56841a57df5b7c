// Words inside text of another script are words of their own: Latin words,
// digits and code identifiers inside Japanese, Chinese and Thai text, and
// the one- and two-character words of Japanese and Chinese wherever they
// stand, are found by a plain query. Before, "東京の会議でPostgreSQLと…" was one
// token of the word table, so kubernetes and 会議 found nothing there.
#include <gtest/gtest.h>

#include <algorithm>

#include "QuarnKit/Search/Retriever.hpp"
#include "support/TestIndex.hpp"

namespace quarn {
namespace {

class NoVectors final : public TextEmbedding {
public:
    std::optional<EmbeddingVector> embed(std::string_view, const std::optional<std::string>&) override {
        return std::nullopt;
    }
    int dimension() const override { return 2; }
};

struct Document {
    const char* name;
    const char* script;
    const char* text;
};

const Document kDocuments[] = {
    {"meeting.txt", "Jpan", "東京の会議でPostgreSQLとKubernetesについて話した。"},
    {"plan.txt", "Jpan", "明日の会議は十時からです。資料を準備してください。"},
    {"desk.txt", "Jpan", "机の上に本があります。"},
    {"code.txt", "Jpan", "この関数はparse_header_valueを呼び、バージョン2024を返す。"},
    {"beijing.txt", "Hans", "我们在北京开会讨论了Docker部署的问题，版本是3.2。"},
    {"shopping.txt", "Hans", "我今天买了书和笔。"},
    {"thai.txt", "Thai", "ประชุมเรื่องKubernetesวันที่15มกราคม"},
    {"latin.txt", "Latn", "a naïve café on the corner"},
};

struct Case {
    const char* query;
    const char* found;
};

const Case kCases[] = {
    // Latin words, digits and identifiers inside spaceless text.
    {"kubernetes", "meeting.txt"},
    {"PostgreSQL", "meeting.txt"},
    {"parse_header_value", "code.txt"},
    {"2024", "code.txt"},
    {"docker", "beijing.txt"},
    {"Kubernetes", "thai.txt"},
    {"15", "thai.txt"},
    // One- and two-character words in the middle of a sentence.
    {"会議", "plan.txt"},
    {"準備", "plan.txt"},
    {"本", "desk.txt"},
    {"北京", "beijing.txt"},
    {"部署", "beijing.txt"},
    {"书", "shopping.txt"},
    {"笔", "shopping.txt"},
    // What was found before is found still: words at a sentence's start,
    // phrases, the trigram table, Latin text.
    {"東京", "meeting.txt"},
    {"明日", "plan.txt"},
    {"資料", "plan.txt"},
    {"東京の会議", "meeting.txt"},
    {"資料を準備", "plan.txt"},
    {"ประชุม", "thai.txt"},
    {"cafe", "latin.txt"},
};

TEST(MixedScriptSearch, WordsInsideTextOfAnotherScriptAreFound) {
    test::TestIndex index;
    for (const Document& document : kDocuments) {
        auto id = index.addFile({.path = std::string("/docs/") + document.name});
        index.addChunk(id, document.text, "body", std::nullopt, "test", document.script);
    }
    Retriever retriever(index.store(), std::make_shared<NoVectors>(), nullptr);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        std::vector<std::string> names;
        for (const SearchResult& result : retriever.searchSync(c.query, 25).results) names.push_back(result.name);
        EXPECT_NE(std::find(names.begin(), names.end(), c.found), names.end()) << testing::PrintToString(names);
    }
}

// Only the words themselves match: a two-character word does not find a text
// that holds its characters apart, nor does a Latin word find its letters
// inside another word.
TEST(MixedScriptSearch, WordsMatchWholeWords) {
    test::TestIndex index;
    for (const Document& document : kDocuments) {
        auto id = index.addFile({.path = std::string("/docs/") + document.name});
        index.addChunk(id, document.text, "body", std::nullopt, "test", document.script);
    }
    Retriever retriever(index.store(), std::make_shared<NoVectors>(), nullptr);
    EXPECT_TRUE(retriever.bm25("会京", 10).empty());
    EXPECT_TRUE(retriever.bm25("gres", 10).empty());
    EXPECT_EQ(retriever.bm25("header", 10).size(), 1u);
    // The words the scoring sees are cut the same way.
    EXPECT_EQ(Retriever::tokenize("東京でkubernetes2と", 10),
              (std::vector<std::string_view>{"東京で", "kubernetes2", "と"}));
    EXPECT_EQ(Retriever::tokenize("データベース", 10), (std::vector<std::string_view>{"データベース"}));
}

}  // namespace
}  // namespace quarn
