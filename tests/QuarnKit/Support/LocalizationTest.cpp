/*
 * Pins how a path is split into a locale and a group key: the key holds "*" where the locale
 * stood, so translations of one file share it. The Localization tests judge a path by itself, from
 * folders such as .lproj, locales or i18n. The LocaleTrees tests first build an object from a list
 * of paths, which fills roots, and then look up single paths against those roots.
 */
#include "QuarnKit/Support/Localization.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using R = std::optional<LocaleResource>;

TEST(Localization, Resource) {
    // Three outcomes are told apart: a locale with a starred key, an empty locale whose key is the
    // untouched path with its leading slash, and nullopt for a path that is no resource. EN.LPROJ
    // gets the second, because the folder suffix is matched by case while .strings still makes a
    // resource.
    struct Row {
        const char* path;
        R expected;
    } rows[] = {
        {"/app/en.lproj/Main.strings", LocaleResource{"en", "app/*/Main.strings"}},
        {"/app/fr.lproj/Main.strings", LocaleResource{"fr", "app/*/Main.strings"}},
        {"/app/Base.lproj/Main.storyboard", LocaleResource{"Base", "app/*/Main.storyboard"}},
        {"/app/EN.LPROJ/x.strings", LocaleResource{"", "/app/EN.LPROJ/x.strings"}},
        {"/web/locales/de/messages.json", LocaleResource{"de", "web/locales/*/messages.json"}},
        {"/web/i18n/pt_BR.json", LocaleResource{"pt_BR", "web/i18n/*"}},
        {"/web/i18n/common/strings.po", LocaleResource{"", "/web/i18n/common/strings.po"}},
        {"/web/i18n/common/readme.txt", std::nullopt},
        {"/proj/Localizable.strings", LocaleResource{"", "/proj/Localizable.strings"}},
        {"/proj/main.swift", std::nullopt},
        {"", std::nullopt},
        {"//", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(Localization::resource(row.path), row.expected);
        EXPECT_EQ(Localization::isResource(row.path), row.expected.has_value());
    }
}

TEST(Localization, LocaleTest) {
    for (const char* name : {"fr", "pt_BR", "zh-Hans", "EN-us", "--de"}) {
        EXPECT_TRUE(Localization::passesLocaleTest(name)) << name;
    }
    // "xx" has the shape of a code and still fails, so two letters are not enough.
    for (const char* name : {"", "--", "_", "english", "xx", "docs", "f"}) {
        EXPECT_FALSE(Localization::passesLocaleTest(name)) << name;
    }
}

TEST(LocaleTrees, FolderRoots) {
    // A single language folder makes no root; "site/web" becomes one when "fr" joins "en".
    LocaleTrees one({"/site/web/en/index.html"});
    EXPECT_TRUE(one.roots.empty());
    LocaleTrees two({"/site/web/en/index.html", "/site/web/fr/index.html"});
    EXPECT_EQ(two.roots, (std::unordered_set<std::string>{"site/web"}));
    auto en = two.resource("/site/web/en/index.html");
    auto fr = two.resource("/site/web/fr/index.html");
    ASSERT_TRUE(en && fr);
    EXPECT_EQ(en->locale, "en");
    EXPECT_EQ(fr->locale, "fr");
    EXPECT_EQ(en->groupKey, fr->groupKey);
    EXPECT_EQ(en->groupKey, "site/web/*/index.html");
    EXPECT_EQ(two.resource("/web/index.html"), std::nullopt);
    EXPECT_EQ(two.resource("a/b"), std::nullopt);
}

TEST(LocaleTrees, FileRootsNeedThreeNames) {
    LocaleTrees two({"/app/strings/en.json", "/app/strings/fr.json"});
    EXPECT_TRUE(two.roots.empty());
    LocaleTrees three({"/app/strings/en.json", "/app/strings/fr.json", "/app/strings/de.json"});
    EXPECT_EQ(three.resource("/app/strings/de.json"), (R{LocaleResource{"de", "app/strings/*.json"}}));
    // This path was not in the list: the root decides. The extension keeps its case in the key, so
    // "*.JSON" and "*.json" are different groups.
    EXPECT_EQ(three.resource("/app/strings/EN.JSON"), (R{LocaleResource{"EN", "app/strings/*.JSON"}}));
}

// A user whose name is a language code ("li") must still get locale roots
// further down the path.
TEST(LocaleTrees, EveryPassingSegmentCounts) {
    LocaleTrees trees({"/home/li/site/en/a.html", "/home/li/site/fr/a.html"});
    EXPECT_TRUE(trees.roots.count("home/li/site"));
    EXPECT_EQ(trees.resource("/home/li/site/fr/a.html"),
              (R{LocaleResource{"fr", "home/li/site/*/a.html"}}));
}

TEST(LocaleTrees, PassesOverLanguageSegmentsUnderNonRoots) {
    LocaleTrees trees({"/x/de/web/en/a.html", "/x/de/web/fr/a.html"});
    // "de" sits under "x", which holds one language name only.
    EXPECT_EQ(trees.resource("/x/de/web/en/a.html"), (R{LocaleResource{"en", "x/de/web/*/a.html"}}));
}

}  // namespace
}  // namespace quarn
