/*
 * Checks how Lottie turns animation JSON into searchable text and how it finds that JSON in a file
 * or archive. One group of tests covers the judgements on single strings: whether a text looks
 * like an animation, whether a name was given by a person, and whether an identifier came from a
 * machine. A second group runs whole documents through authoredText, which applies those
 * judgements while walking nested lists under limits on depth and number of strings. The last
 * group writes files for animationJSON, which answers with nothing when no animation can be had.
 */
#include "QuarnKit/Extract/Lottie.hpp"

#include <gtest/gtest.h>

#include "support/TempDir.hpp"
#include "support/ZipWriter.hpp"

namespace quarn {
namespace {

// The second argument is pasted into the object as it stands, so it has to begin with a comma:
// R"(,"shapes":[])" gives {"nm":"x","shapes":[]}. The name is not escaped either and must not
// contain quotes or backslashes.
std::string layer(const std::string& name, const std::string& children = "") {
    return R"({"nm":")" + name + "\"" + children + "}";
}

// A layer nested `levels` lists deep under a root layer, alternating "shapes"
// and "it", with the innermost item named `name`.
std::string nested(int levels, const std::string& name) {
    // Built from the inside out, so the innermost list is a "shapes" one. nested(2, "x") gives
    // {"layers":[{"it":[{"shapes":[{"nm":"x"}]}]}]}. The wrapping objects have no name, which
    // leaves the innermost as the only possible text.
    std::string item = layer(name);
    for (int i = 0; i < levels; ++i) {
        item = R"({")" + std::string(i % 2 ? "it" : "shapes") + R"(":[)" + item + "]}";
    }
    return R"({"layers":[)" + item + "]}";
}

TEST(Lottie, SniffsTheKeysOfAnAnimation) {
    EXPECT_TRUE(Lottie::looksLikeLottie(
        R"({"v":"5.7.4","fr":30,"ip":0,"op":90,"w":300,"h":300,"nm":"Main Scene","layers":[]})"));
    // Sniffing looks for the quoted keys in the text and does not parse it.
    EXPECT_TRUE(Lottie::looksLikeLottie(R"("layers" "fr" "ip" not even JSON)"));
    // Has "layers" and "op" but no "fr", as an unrelated JSON file might.
    EXPECT_FALSE(Lottie::looksLikeLottie(
        R"({"name":"app","version":"1.0.0","dependencies":{},"layers":"three","op":1})"));
    EXPECT_FALSE(Lottie::looksLikeLottie(R"({"layers":[],"fr":30})"));  // no "op" nor "ip"
    // The same keys would pass at the start of the text. Behind 2,048 spaces they lie beyond the
    // part that is looked at.
    EXPECT_FALSE(Lottie::looksLikeLottie(std::string(2048, ' ') + R"({"layers":[],"fr":30,"op":1})"));
    EXPECT_TRUE(Lottie::looksLikeLottie("\xFF\xFE" R"({"layers":[],"fr":30,"op":1})"));
}

TEST(Lottie, TellsAuthoredNamesFromGeneratedOnes) {
    // A number after a real word does no harm, even one of five digits when a space sets it apart.
    // Two letters are enough, in any script, and misspellings count as authored.
    for (const char* name : {"eyes", "hat", "head", "body", "tail", "headphones", "glasses", "trophy_1",
                             "eyebrows_2", "eye r", "necklase", "note blue2", "hand2", "ab", "eyes 12345",
                             "  Sonnenblume  ", "\xC3\xA9t\xC3\xA9"}) {
        EXPECT_TRUE(Lottie::isAuthored(name)) << name;
    }
    // Stock words stay generated with or without a number. Also refused are names without letters,
    // names made of single letters, and five digits joined directly to a word, as in "abc12345"
    // against "eyes 12345" above.
    for (const char* name : {"Shape Layer 24", "Ellipse 3", "Ellipse Shape 1", "Rect Shape 1", "Nested Scene 9",
                             "Main Scene", "Segment 1", "Untitled-6", "Path Curve 1", "Transform",
                             "Merge Paths 1", "Marker 1", "Opacity",
                             "XMLID_00000079454632177056660600000000255077185179766697_", "a", "12345678",
                             "shape 123456", "a b c", "", "   ", "--", "abc12345"}) {
        EXPECT_FALSE(Lottie::isAuthored(name)) << name;
    }
    // Length alone decides here: 60 characters are the most an authored name may have.
    EXPECT_TRUE(Lottie::isAuthored(std::string(60, 'x')));
    EXPECT_FALSE(Lottie::isAuthored(std::string(61, 'x')));
}

TEST(Lottie, MachineIdentifiersHoldFiveDigitsInARow) {
    EXPECT_TRUE(Lottie::isMachineID("12345"));
    EXPECT_TRUE(Lottie::isMachineID("id0012345x"));
    // Nine digits in all, but the letter splits them into runs of four and four, and only an
    // unbroken run counts.
    EXPECT_FALSE(Lottie::isMachineID("1234a5678"));
    EXPECT_TRUE(Lottie::isMachineID("\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5"));  // Arabic-Indic digits
}

TEST(Lottie, HarvestsNamesCommentsAndTextInOrder) {
    // One generated name stands beside the authored ones in each list, and the top-level name is a
    // stock one too, so three strings are left.
    const std::string doc = R"({"nm":"Main Scene",
        "markers":[{"cm":"bark"},{"cm":"Marker 1"}],
        "layers":[{"nm":"Shape Layer 1"},{"nm":"hat"},{"nm":"Ellipse 2"}],
        "assets":[{"id":"comp_0","layers":[{"nm":"headphones"},{"nm":"Rect 3"}]}]})";
    EXPECT_EQ(Lottie::authoredText(doc), "bark hat headphones");
}

TEST(Lottie, KeepsTextLayersWholeAndDropsLaterDuplicates) {
    // The carriage return becomes a space and the outer spaces stay, hence the double spaces in
    // the result. Blank and numeric text is dropped. Duplicates are compared whole and without
    // regard to case: " HELLO\rWORLD " repeats the first text, whereas "hello world" lacks the
    // outer spaces and is kept.
    const std::string doc = R"({"layers":[
        {"nm":"Hat","t":{"d":{"k":[{"s":{"t":" Hello\rWorld "}},{"s":{"t":"   "}},{"s":{"t":7}}]}}},
        {"nm":"hat"},{"nm":"HAT banner"},
        {"nm":"panel","t":{"d":{"k":[{"s":{"t":" HELLO\rWORLD "}},{"s":{"t":"hello world"}}]}}}]})";
    EXPECT_EQ(Lottie::authoredText(doc), "Hat  Hello World  HAT banner panel hello world");
}

TEST(Lottie, SkipsMembersOfUnexpectedTypes) {
    struct Row {
        const char* name;
        std::string json;
        std::string text;
    };
    // A member of the wrong type is passed over and its neighbours are still read. The exception
    // is a list with one element that is not an object: the list is dropped whole, so even "hat"
    // is lost.
    const Row rows[] = {
        {"top-level list", R"([{"nm":"hat"}])", ""},
        {"not JSON", "{\"nm\": \"hat\"", ""},
        {"empty", "", ""},
        {"name of another type", R"({"nm":5,"layers":[{"nm":"hat"}]})", "hat"},
        {"layers not a list", R"({"nm":"coat","layers":{"nm":"hat"}})", "coat"},
        {"a list with a non-object", R"({"layers":[{"nm":"hat"},3]})", ""},
        {"markers of another type", R"({"markers":"bark","layers":[{"nm":"hat"}]})", "hat"},
        {"text document not an object", R"({"layers":[{"nm":"hat","t":{"d":[1]}}]})", "hat"},
        {"shapes and items", R"({"layers":[{"nm":"hat","shapes":[{"nm":"brim","it":[{"nm":"band"}]}]}]})",
         "hat brim band"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Lottie::authoredText(row.json), row.text);
    }
}

// Lists reached through five nested lists below a root layer are read, a
// sixth is not; an asset's layers start one level down.
TEST(Lottie, WalksAtMostFiveLevelsDeep) {
    EXPECT_EQ(Lottie::authoredText(nested(5, "deepest")), "deepest");
    EXPECT_EQ(Lottie::authoredText(nested(6, "deepest")), "");
    // Below the asset's layers, "four" lies four lists down and "five" lies five down. Starting
    // one level lower, these come to levels five and six, so only the first is read.
    const std::string inAsset = R"({"assets":[{"layers":[{"shapes":[{"it":[{"shapes":[{"it":[{"nm":"four"},)"
                                R"({"shapes":[{"nm":"five"}]}]}]}]}]}]}]})";
    EXPECT_EQ(Lottie::authoredText(inAsset), "four");
}

// Nesting far beyond what the walk reads is refused by the parser rather
// than recursed into.
TEST(Lottie, SurvivesRunawayNesting) {
    // The name at the very top is lost as well: a document that the parser refuses yields no text
    // at all, not the part before the trouble.
    std::string deep = R"({"nm":"hat","layers":[)";
    for (int i = 0; i < 100'000; ++i) deep += R"({"shapes":[)";
    EXPECT_EQ(Lottie::authoredText(deep), "");
    EXPECT_EQ(Lottie::authoredText(std::string(1'000'000, '[')), "");
}

// The 200-string bound is tested on entering a list only: one list is always
// walked to its end.
TEST(Lottie, StopsEnteringListsAfter200Strings) {
    std::string layers;
    // The two letters come from the remainder and the quotient by 26, so all 250 names differ.
    // Repeated names would be dropped as duplicates and the count might never reach 200.
    for (int i = 0; i < 250; ++i) layers += (i ? "," : "") + layer("name" + std::string(1, 'a' + i % 26) +
                                                                 std::string(1, 'a' + i / 26));
    // "last" is the 251st item of a list already entered and is kept. Its own "shapes" and the
    // layers of the asset would be new lists, and these are no longer entered.
    const std::string doc = R"({"layers":[)" + layers + "," + layer("last", R"(,"shapes":[{"nm":"child"}])") +
                            R"(],"assets":[{"nm":"stage","layers":[{"nm":"inner"}]}]})";
    const std::string text = Lottie::authoredText(doc);
    EXPECT_NE(text.find("last"), std::string::npos);
    EXPECT_EQ(text.find("child"), std::string::npos);
    EXPECT_NE(text.find("stage"), std::string::npos);  // asset names are kept outside the walk
    EXPECT_EQ(text.find("inner"), std::string::npos);
}

TEST(Lottie, FindsTheAnimationOfAFileOrArchive) {
    test::TempDir dir;
    const std::string anim = R"({"fr":30,"ip":0,"op":60,"layers":[{"nm":"hat"}]})";
    test::ZipWriter zip;
    // b.json is written first, yet a.json is returned: the choice goes by name and not by position
    // in the archive.
    zip.stored("manifest.json", "{}").deflated("animations/b.json", "B").deflated("animations/a.json", anim);
    EXPECT_EQ(Lottie::animationJSON(dir.write("x.lottie", zip.bytes())), anim);
    EXPECT_EQ(Lottie::animationJSON(dir.write("plain.json", anim)), anim);
    EXPECT_EQ(Lottie::animationJSON(dir.write("other.json", R"({"layers":[]})")), std::nullopt);
    // The extension decides how a file is read. Valid animation JSON under .lottie is taken for an
    // archive and fails as one.
    EXPECT_EQ(Lottie::animationJSON(dir.write("notzip.lottie", anim)), std::nullopt);
    test::ZipWriter noAnimation;
    // Both entries hold a full animation, but neither is a .json file under animations/, so
    // neither is considered.
    noAnimation.stored("manifest.json", anim).stored("animations/readme.txt", anim);
    EXPECT_EQ(Lottie::animationJSON(dir.write("empty.lottie", noAnimation.bytes())), std::nullopt);
    test::ZipWriter unreadable;
    unreadable.add("animations/a.json", anim, [](auto& e) { e.method = 12; });
    EXPECT_EQ(Lottie::animationJSON(dir.write("bad.lottie", unreadable.bytes())), std::nullopt);
    EXPECT_EQ(Lottie::animationJSON(dir.path() / "missing.json"), std::nullopt);
}

TEST(Lottie, RefusesAnimationFilesOf20MillionBytes) {
    test::TempDir dir;
    const std::string head = R"({"fr":30,"ip":0,"op":60,"layers":[],"nm":")";
    // The 2 stands for the closing quote and brace, which brings the total to exactly 20,000,000
    // bytes.
    std::string body = head + std::string(20'000'000 - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(body.size(), 20'000'000u);
    EXPECT_EQ(Lottie::animationJSON(dir.write("big.json", body)), std::nullopt);
    // Taking out one filler byte leaves valid JSON of 19,999,999 bytes, the largest size accepted.
    body.erase(head.size(), 1);
    EXPECT_EQ(Lottie::animationJSON(dir.write("fits.json", body))->size(), 19'999'999u);
}

}  // namespace
}  // namespace quarn
