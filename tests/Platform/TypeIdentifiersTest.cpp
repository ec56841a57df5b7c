/*
 * Checks the table that maps file extensions to uniform type identifiers, and the separate test
 * for package extensions. Some expectations are fixed pairs; others walk the extension sets of
 * Extractor and SourceFiles, so an extension added there without an identifier fails here. The
 * search filters depend on the wording of the identifiers, which is why programming languages are
 * checked for particular substrings.
 */
#include "Platform/TypeIdentifiers/TypeIdentifiers.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Support/SourceFiles.hpp"

namespace quarn {
namespace {

// Several extensions may share a type, and a language without its own identifier gets the general
// one: "rs" gives "public.source-code", which still contains "source".
TEST(TypeIdentifiers, NamesTheKindsTheSearchFiltersTellApart) {
    struct Row {
        const char* extension;
        const char* identifier;
    } rows[] = {
        {"txt", "public.plain-text"},
        {"md", "net.daringfireball.markdown"},
        {"pdf", "com.adobe.pdf"},
        {"png", "public.png"},
        {"jpg", "public.jpeg"},
        {"heic", "public.heic"},
        {"tif", "public.tiff"},
        {"svg", "public.svg-image"},
        {"docx", "org.openxmlformats.wordprocessingml.document"},
        {"c", "public.c-source"},
        {"cpp", "public.c-plus-plus-source"},
        {"js", "com.netscape.javascript-source"},
        {"ts", "public.typescript-source"},
        {"py", "public.python-script"},
        {"sh", "public.shell-script"},
        {"rs", "public.source-code"},
        {"json", "public.json"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.extension);
        EXPECT_EQ(TypeIdentifiers::forExtension(row.extension), row.identifier);
    }
}

// Lookup expects a lower-case extension without its dot, so "PDF" and ".pdf" are unknown although
// "pdf" is known. The answer is nullopt, not an empty string.
TEST(TypeIdentifiers, UnknownExtensionsHaveNoIdentifier) {
    for (const char* extension : {"", "zzz", "PDF", ".pdf", "bin"}) {
        SCOPED_TRACE(extension);
        EXPECT_EQ(TypeIdentifiers::forExtension(extension), std::nullopt);
    }
}

TEST(TypeIdentifiers, CoverEveryExtensionTheIndexReads) {
    const Extractor::Set* sets[] = {
        &Extractor::plainTextExtensions(), &Extractor::imageExtensions(),
        &Extractor::officeExtensions(), &Extractor::iWorkExtensions(), &SourceFiles::readable(),
    };
    for (const Extractor::Set* set : sets) {
        for (const std::string& extension : *set) {
            SCOPED_TRACE(extension);
            EXPECT_TRUE(TypeIdentifiers::forExtension(extension).has_value());
        }
    }
    // These three are listed by hand in addition to the sets above.
    for (const char* extension : {"pdf", "svg", "lottie"}) {
        EXPECT_TRUE(TypeIdentifiers::forExtension(extension).has_value()) << extension;
    }
}

TEST(TypeIdentifiers, ProgrammingLanguagesReadAsCode) {
    // The code filter of the search takes an identifier containing "source" or
    // "script" as code; markup, style sheets and C-family headers (whose
    // standard identifiers end in "-header") are not counted.
    const std::set<std::string> notCode{"html", "htm", "xhtml", "css", "h", "hh", "hpp", "hxx", "h++"};
    for (const std::string& extension : SourceFiles::languages()) {
        if (notCode.contains(extension)) continue;
        SCOPED_TRACE(extension);
        // A missing identifier becomes an empty string, which contains neither word, so it fails
        // the expectation below instead of throwing.
        const std::string identifier = TypeIdentifiers::forExtension(extension).value_or("");
        EXPECT_TRUE(identifier.find("source") != std::string::npos ||
                    identifier.find("script") != std::string::npos)
            << identifier;
    }
}

// Packages are folders shown as one item. A "docx" is a single zip file and does not count, and
// matching is case-sensitive, so "APP" is refused.
TEST(TypeIdentifiers, PackagesAreDocumentsAndBundles) {
    for (const char* extension : {"pages", "numbers", "key", "app", "bundle", "framework"}) {
        EXPECT_TRUE(TypeIdentifiers::isPackageExtension(extension)) << extension;
    }
    for (const char* extension : {"", "txt", "docx", "git", "APP"}) {
        EXPECT_FALSE(TypeIdentifiers::isPackageExtension(extension)) << extension;
    }
}

}  // namespace
}  // namespace quarn
