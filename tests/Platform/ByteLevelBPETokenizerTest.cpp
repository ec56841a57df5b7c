/*
 * Checks a byte-level BPE tokenizer loaded from files that the tests generate: text to ids, ids
 * back to text, special tokens, and which files are refused. A recipe of merges and special tokens
 * becomes tokenizer.json in a temporary folder, and PretrainedTokenizer::fromFolder reads it.
 * Expected ids come from the same recipe, so they follow any change to its lists. The load tests
 * alter the generated JSON before writing it, because the tokenizer is built from what the folder
 * holds at that moment.
 */
#include "Platform/Tokenizers/ByteLevelBPETokenizer.hpp"

#include <gtest/gtest.h>

#include "Platform/Tokenizers/TokenizerError.hpp"
#include "support/BPETokenizerFiles.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using Ids = std::vector<std::int32_t>;

class ByteLevelBPETokenizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order is the rank, and the earliest applicable pair merges first. A pair may use
        // only pieces that exist by then, so "do" has to come before "do" + "n".
        spec_.merges = {{"e", "r"}, {"h", "e"}, {"t", "h"}, {" ", "a"}, {" ", " "}, {" ", "b"}, {"d", "o"}, {"do", "n"}, {"'", "t"}};
        spec_.specialTokens = {"<|endoftext|>", "<image>", "<end_of_utterance>"};
        dir_.write("tokenizer.json", test::bpeTokenizerJSON(spec_).dump());
        dir_.write("tokenizer_config.json",
                   R"({"tokenizer_class": "GPT2Tokenizer", "bos_token": "<|endoftext|>", "eos_token": {"content": "<end_of_utterance>"}})");
        // Must come after both writes, since the folder is read here.
        tokenizer_ = PretrainedTokenizer::fromFolder(dir_.path(), true);
    }

    std::int32_t id(std::string_view token) const { return test::bpeTokenId(spec_, token); }
    // In these vocabularies a single byte's id is its own value, so 'a' is 97. The tables rely on
    // this wherever they write a character or a hex byte as an id.
    static std::int32_t byte(unsigned char b) { return b; }

    test::BPETokenizerRecipe spec_;
    test::TempDir dir_;
    std::unique_ptr<PretrainedTokenizer> tokenizer_;
};

TEST_F(ByteLevelBPETokenizerTest, EncodesAsTheModelSplitsAndMerges) {
    struct Row {
        const char* name;
        std::string text;
        Ids ids;
    };
    // The text is first cut into pieces, and merges work only inside a piece. That is why the two
    // spaces in "a  " become one token, while in "a  b" the same pair is split and the second
    // space joins the b.
    const std::vector<Row> rows{
        // "er" ranks before "he" and "th", so "ther" is th + er, not the + r.
        {"lowest merge rank first", "ther", {id("th"), id("er")}},
        {"a space becomes its stand-in and merges", " a", {id(" a")}},
        // Two spaces before a word: the first stands alone, the second goes with the word.
        {"white space before a word", "a  b", {byte('a'), byte(' '), id(" b")}},
        {"white space at the end stays together", "a  ", {byte('a'), id("  ")}},
        {"newline", "a\nb", {byte('a'), byte('\n'), byte('b')}},
        {"contraction split off", "don't", {id("don"), id("'t")}},
        {"special token inside text", "a<image>b", {byte('a'), id("<image>"), byte('b')}},
        {"special tokens back to back", "<image><image>", {id("<image>"), id("<image>")}},
        {"part of a special token is text", "<imag", {byte('<'), byte('i'), byte('m'), byte('a'), byte('g')}},
        // Each digit alone; the space before them does not join the first.
        {"digits one by one", "a 12", {byte('a'), byte(' '), byte('1'), byte('2')}},
        {"emoji as its four bytes", "\xF0\x9F\x99\x82", {0xF0, 0x9F, 0x99, 0x82}},
        {"CJK as its bytes", "\xE6\x97\xA5", {0xE6, 0x97, 0xA5}},
        {"invalid UTF-8 passes as bytes", "a\xFF", {byte('a'), 0xFF}},
        {"empty", "", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tokenizer_->encode(row.text, false), row.ids);
        // The flag asks for framing tokens. This recipe's post-processor defines none, so both
        // calls must agree.
        EXPECT_EQ(tokenizer_->encode(row.text, true), row.ids) << "a ByteLevel post-processor adds nothing";
    }
}

TEST_F(ByteLevelBPETokenizerTest, MapsBytesToThePrintableStandIns) {
    struct Row {
        unsigned char byte;
        const char* token;
    };
    // Printable bytes stand for themselves, and the others take characters from U+0100 on, in byte
    // order. So 0x00 is U+0100 and the space U+0120, and 0x7F, the next unprintable byte after the
    // space, is U+0121.
    for (const Row row : {Row{' ', "\xC4\xA0"}, Row{'\n', "\xC4\x8A"}, Row{0x00, "\xC4\x80"}, Row{0x7F, "\xC4\xA1"},
                          Row{0xAD, "\xC5\x83"}, Row{'A', "A"}, Row{0xE9, "\xC3\xA9"}}) {
        SCOPED_TRACE(static_cast<int>(row.byte));
        EXPECT_EQ(tokenizer_->idToToken(row.byte), row.token);
        EXPECT_EQ(tokenizer_->tokenToId(row.token), row.byte);
    }
}

TEST_F(ByteLevelBPETokenizerTest, DecodesBackToUtf8) {
    struct Row {
        const char* name;
        Ids ids;
        bool skipSpecial;
        std::string text;
    };
    // Ids are joined as bytes first and only then read as UTF-8, so a character may span several
    // ids. A cut-off but valid start becomes one U+FFFD (0xE6 0x97 before "a"), while bytes that
    // can start nothing valid get one each, so the surrogate gives three. An unknown id adds
    // nothing and raises no error.
    const std::vector<Row> rows{
        {"merged tokens", {id("th"), id("er"), id(" a")}, true, "ther a"},
        {"emoji", {0xF0, 0x9F, 0x99, 0x82}, true, "\xF0\x9F\x99\x82"},
        {"special token written out", {byte('a'), id("<end_of_utterance>")}, false, "a<end_of_utterance>"},
        {"special token skipped", {byte('a'), id("<end_of_utterance>")}, true, "a"},
        {"truncated character", {0xE6, 0x97, byte('a')}, true, "\xEF\xBF\xBD" "a"},
        {"stray continuation bytes", {0x80, 0x80}, true, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong encoding", {0xC0, 0xAF}, true, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", {0xED, 0xA0, 0x80}, true, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"unknown id", {1000000}, true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tokenizer_->decode(row.ids, row.skipSpecial), row.text);
    }
    // The round trip mixes accents, CJK, digits, a contraction and a special token. Decoding must
    // keep special tokens here, or "<image>" would be missing from the result.
    const std::string mixed = "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC 2024 <image> don't";
    EXPECT_EQ(tokenizer_->decode(tokenizer_->encode(mixed, false), false), mixed);
}

TEST_F(ByteLevelBPETokenizerTest, NamesItsSpecialTokens) {
    // The configuration gives this token as a plain string and the next as an object with
    // "content": both forms must be read. It names no unknown token, so that one is empty.
    EXPECT_EQ(tokenizer_->bosToken(), "<|endoftext|>");
    EXPECT_EQ(tokenizer_->eosToken(), "<end_of_utterance>");
    EXPECT_EQ(tokenizer_->unknownToken(), std::nullopt);
    EXPECT_EQ(tokenizer_->tokenToId("<image>"), id("<image>"));
    EXPECT_EQ(tokenizer_->idToToken(id("<image>")), "<image>");
    // Neither file holds a chat template, and asking for one has to fail with its own kind of
    // error, not return an empty text.
    try {
        (void)tokenizer_->applyChatTemplate({}, {}, {});
        FAIL();
    } catch (const TokenizerError& error) {
        EXPECT_EQ(error.kind(), TokenizerError::Kind::MissingChatTemplate);
    }
}

TEST(ByteLevelBPETokenizerLoadTest, FramesWithATemplatePostProcessor) {
    test::TempDir dir;
    test::BPETokenizerRecipe recipe{{}, {"<s>", "</s>"}};
    auto json = test::bpeTokenizerJSON(recipe);
    // The template puts <s> before the text and nothing after it. </s> is in the vocabulary too,
    // so its absence from the result shows that the template decides, not the list of special
    // tokens.
    json["post_processor"] = {{"type", "TemplateProcessing"},
                              {"single", {{{"SpecialToken", {{"id", "<s>"}, {"type_id", 0}}}}, {{"Sequence", {{"id", "A"}, {"type_id", 0}}}}}}};
    dir.write("tokenizer.json", json.dump());
    const auto tokenizer = PretrainedTokenizer::fromFolder(dir.path(), true);
    EXPECT_EQ(tokenizer->encode("a", true), (Ids{test::bpeTokenId(recipe, "<s>"), 'a'}));
    EXPECT_EQ(tokenizer->encode("a", false), (Ids{'a'}));
}

TEST(ByteLevelBPETokenizerLoadTest, AddedTokensTakeTheirDeclaredSpaceAndWordBounds) {
    test::TempDir dir;
    const test::BPETokenizerRecipe recipe{{}, {"<l>", "<r>", "cat"}};
    auto json = test::bpeTokenizerJSON(recipe);
    // The entries follow the order of the recipe's special tokens: 0 is <l>, 1 is <r> and 2 is
    // cat. An index that no longer fits would put the option on another token.
    json["added_tokens"][0]["lstrip"] = true;
    json["added_tokens"][1]["rstrip"] = true;
    json["added_tokens"][2]["single_word"] = true;
    dir.write("tokenizer.json", json.dump());
    const auto tokenizer = PretrainedTokenizer::fromFolder(dir.path(), true);
    const auto l = test::bpeTokenId(recipe, "<l>"), r = test::bpeTokenId(recipe, "<r>"), cat = test::bpeTokenId(recipe, "cat");
    struct Row {
        const char* text;
        Ids ids;
    };
    // lstrip takes in both spaces before <l>, and rstrip both after <r>, so no space ids remain.
    // As a single word, cat matches between a space and a full stop, but not inside "concat",
    // where a letter precedes it and the bytes stay separate.
    for (const auto& row : std::vector<Row>{{"a  <l>b", {'a', l, 'b'}},
                                            {"a<r>  b", {'a', r, 'b'}},
                                            {"a cat.", {'a', ' ', cat, '.'}},
                                            {"concat", {'c', 'o', 'n', 'c', 'a', 't'}}}) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(tokenizer->encode(row.text, false), row.ids);
    }
}

TEST(ByteLevelBPETokenizerLoadTest, RefusesFilesItCannotRead) {
    struct Row {
        const char* name;
        std::function<void(nlohmann::json&)> change;  // null: the file is not JSON
        TokenizerError::Kind kind;
        const char* named;  // must appear in the message
    };
    // Features the tokenizer does not implement are Unsupported, and broken or missing data is
    // Corrupt. The generated JSON is valid before the change, so each row has one cause for its
    // refusal.
    const std::vector<Row> rows{
        {"not JSON", nullptr, TokenizerError::Kind::Corrupt, "tokenizer.json"},
        {"unknown pre-tokenizer step",
         [](auto& j) { j["pre_tokenizer"]["pretokenizers"][1] = {{"type", "Metaspace"}}; },
         TokenizerError::Kind::Unsupported, "Metaspace"},
        {"normalizer", [](auto& j) { j["normalizer"] = {{"type", "NFKC"}}; }, TokenizerError::Kind::Unsupported, "NFKC"},
        {"another model", [](auto& j) { j["model"]["type"] = "Unigram"; }, TokenizerError::Kind::Unsupported, "Unigram"},
        {"byte fallback", [](auto& j) { j["model"]["byte_fallback"] = true; }, TokenizerError::Kind::Unsupported, "byte_fallback"},
        {"another decoder", [](auto& j) { j["decoder"] = {{"type", "WordPiece"}}; }, TokenizerError::Kind::Unsupported, "WordPiece"},
        {"no merges", [](auto& j) { j["model"].erase("merges"); }, TokenizerError::Kind::Corrupt, "merges"},
        {"a bad merge", [](auto& j) { j["model"]["merges"] = {"ab"}; }, TokenizerError::Kind::Corrupt, "merge"},
        {"a negative id", [](auto& j) { j["model"]["vocab"]["x"] = -4; }, TokenizerError::Kind::Corrupt, "token id"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        auto json = test::bpeTokenizerJSON({{{"a", "b"}}, {"<s>"}});
        if (row.change) row.change(json);
        // With no change to apply, the file gets JSON that breaks off after a key, so parsing
        // itself fails.
        dir.write("tokenizer.json", row.change ? json.dump() : "{\"model\": ");
        try {
            (void)PretrainedTokenizer::fromFolder(dir.path(), true);
            ADD_FAILURE() << "accepted";
        } catch (const TokenizerError& error) {
            EXPECT_EQ(error.kind(), row.kind) << error.what();
            // The message has to name the culprit as well as carry the right kind, so that a
            // refusal for some other reason does not pass unnoticed.
            EXPECT_NE(std::string(error.what()).find(row.named), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace quarn
