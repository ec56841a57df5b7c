/*
 * Checks the schemas that describe three generated records to a language model, and the way
 * DocumentFacts is read back from JSON. Schemas are compared property by property, in order,
 * against literal text, so a changed word in a description fails here. Decoding is tried with one
 * good object and then with malformed values, which must surface as a GenerationError and not as
 * an error of the JSON library.
 */
#include "QuarnKit/Pipeline/GeneratedRecords.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace quarn {
namespace {

using Type = GenerationSchema::Type;

struct Property {
    std::string name;
    Type type;
    std::string description;
};

void expectSchema(const GenerationSchema& schema, const std::string& name, const std::vector<Property>& expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(schema.name, name);
    // A fatal assertion leaves only this helper, which keeps the loop below from indexing past a
    // shorter list; the caller goes on to its next schema.
    ASSERT_EQ(schema.properties.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(schema.properties[i].name, expected[i].name);
        EXPECT_EQ(schema.properties[i].type, expected[i].type);
        EXPECT_EQ(schema.properties[i].description, expected[i].description);
    }
}

// The escaped bytes are the UTF-8 form of an em dash. DocumentFacts and DocumentGloss share this
// title description.
const char* kTitle = "A short, specific title \xE2\x80\x94 the name a person would actually give this document";

TEST(GeneratedRecords, SchemasCarryTheDescriptionsVerbatim) {
    expectSchema(DocumentFacts::schema(), "DocumentFacts",
                 {{"title", Type::text, kTitle},
                  {"docType", Type::text,
                   "Exactly one of: invoice, receipt, contract, report, presentation, letter, statement, manual, "
                   "code, note, other"},
                  {"summary", Type::text, "One sentence describing what this document is about"},
                  {"entities", Type::textList, "Up to 8 key names, organizations, dates or amounts mentioned"}});
    expectSchema(DocumentGloss::schema(), "DocumentGloss",
                 {{"title", Type::text, kTitle},
                  {"summary", Type::text, "One or two sentences describing what this document covers"},
                  {"keywords", Type::textList,
                   "20 to 30 distinct topics, concepts and terms this document covers \xE2\x80\x94 the words "
                   "someone would type to look for it. Include both the technical term and the everyday synonym "
                   "for it. Never repeat a term."},
                  {"entities", Type::textList,
                   "Up to 8 key names, organizations, dates or amounts mentioned, exactly as written in the "
                   "document"}});
    expectSchema(ParsedQuery::schema(), "ParsedQuery",
                 {{"semanticText", Type::text,
                   "The core meaning of the search, as a descriptive phrase with filter words removed"},
                  {"fileTypes", Type::textList,
                   "File format hints the user named, e.g. pdf, image, spreadsheet, presentation. Empty if none."},
                  {"docType", Type::text, "Document type hint such as invoice, receipt, contract. Empty string if none."}});
}

TEST(GeneratedRecords, ContentIsReadByName) {
    // The keys are out of schema order and "extra" belongs to no field: order must not matter and
    // unknown keys are ignored.
    auto content = nlohmann::json::parse(
        R"({"entities":["ACME","2024-03-05"],"summary":"S.","extra":1,"docType":"invoice","title":"T"})");
    EXPECT_EQ(DocumentFacts::fromContent(content), (DocumentFacts{"T", "invoice", "S.", {"ACME", "2024-03-05"}}));
}

TEST(GeneratedRecords, MalformedContentIsADecodingFailure) {
    // In turn: a missing field, a string where a list belongs, a number inside the list, a null,
    // and two values that are no object. The array holds fitting values in schema order and is
    // still refused, since fields are found by name alone.
    const char* bad[] = {
        R"({"title":"T","docType":"x","summary":"S."})",
        R"({"title":"T","docType":"x","summary":"S.","entities":"ACME"})",
        R"({"title":"T","docType":"x","summary":"S.","entities":["ACME",3]})",
        R"({"title":null,"docType":"x","summary":"S.","entities":[]})",
        R"(["T","x","S.",[]])",
        R"("T")",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        try {
            (void)DocumentFacts::fromContent(nlohmann::json::parse(text));
            // Reached only when decoding returns normally. An exception of another type is not
            // caught below and fails the test by escaping it.
            ADD_FAILURE() << "decoded";
        } catch (const GenerationError& e) {
            EXPECT_EQ(e.kind(), GenerationError::Kind::decodingFailure);
        }
    }
}

}  // namespace
}  // namespace quarn
