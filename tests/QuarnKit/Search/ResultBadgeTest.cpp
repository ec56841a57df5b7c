/*
 * Checks the short label a search result carries and the sentence that explains it. declaredKind
 * reads an outline for the declaration that fits the query's terms, make settles the badge from
 * what is known of the match, and explanation puts the badge's kind into words.
 */
#include "QuarnKit/Search/ResultBadge.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using Kind = ResultBadge::Kind;
const std::string kOutline = "struct Invoice\nfunction totalAmount(items)\nfunction formatDate(d)";

TEST(ResultBadge, DeclaredKind) {
    // The second line wins: "totalAmount" holds both terms, "struct Invoice" neither.
    EXPECT_EQ(ResultBadge::declaredKind(kOutline, {"total", "amount"}), "function");
    // No declaration fits "tax", but the outline does declare things, so the answer is the general
    // "code". nullopt is for an outline without any declaration line, even if a term occurs in it.
    EXPECT_EQ(ResultBadge::declaredKind(kOutline, {"tax"}), "code");
    EXPECT_EQ(ResultBadge::declaredKind("file a.swift\nroles: model\n", {"a"}), std::nullopt);
    EXPECT_EQ(ResultBadge::declaredKind("", {"a"}), std::nullopt);
    EXPECT_EQ(ResultBadge::declaredKind("class Date\n  struct Date", {"date"}), "class");  // ties keep the first
}

TEST(ResultBadge, Make) {
    // The rows also fix which fact wins when several hold: an image stays a photo though 40
    // characters were read from it, and 12 read characters outrank a matched name. "Meaning" needs
    // the reason "semantic" alone; "semantic + keyword" gives "Text".
    struct Row {
        const char* name;
        const char* source;
        std::string outline;
        std::vector<std::string> terms;
        bool isImage;
        int ocrChars;
        bool matchedName;
        const char* reason;
        ResultBadge badge;
    } rows[] = {
        {"declaration", "symbols", kOutline, {"total"}, false, 0, false, "keyword", {"function", Kind::code}},
        {"no declaration line", "symbols", "roles: x", {"x"}, false, 0, false, "semantic", {"Meaning", Kind::meaning}},
        {"image before ocr", "body", "", {}, true, 40, false, "keyword", {"Photo", Kind::photo}},
        {"caption chunk", "caption", "", {}, false, 0, false, "semantic", {"Photo", Kind::photo}},
        {"scanned with name", "body", "", {}, false, 12, true, "keyword", {"Scanned", Kind::scanned}},
        {"name only", "", "", {}, false, 0, false, "filename", {"Name", Kind::name}},
        {"text", "body", "", {}, false, 0, false, "semantic + keyword", {"Text", Kind::text}},
        {"meaning", "body", "", {}, false, 0, false, "semantic", {"Meaning", Kind::meaning}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ResultBadge::make(row.source, row.outline, row.terms, row.isImage, row.ocrChars,
                                    row.matchedName, row.reason),
                  row.badge);
    }
}

// For code the label becomes part of the sentence, "declares a function"; the other kinds shown
// have fixed sentences.
TEST(ResultBadge, Explanation) {
    EXPECT_EQ((ResultBadge{"function", Kind::code}).explanation(),
              "This file declares a function that matches what you asked for");
    EXPECT_EQ((ResultBadge{"Photo", Kind::photo}).explanation(),
              "Found in a picture \u2014 its words were read, or it was described");
    EXPECT_EQ((ResultBadge{"Meaning", Kind::meaning}).explanation(),
              "Matched by meaning \u2014 the words you typed are not in the file");
    EXPECT_EQ((ResultBadge{"Scanned", Kind::scanned}).explanation(),
              "Its text was read off the page, not copied out of it");
    EXPECT_EQ(ResultBadge().explanation(), "The words you typed are in this file");
    EXPECT_EQ((ResultBadge{"Name", Kind::name}).explanation(), "The file's own name matched");
}

}  // namespace
}  // namespace quarn
