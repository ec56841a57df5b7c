/*
 * Pairs each record with the schema sent to the model and with the reading of what comes back.
 * Each fromContent wraps the JSON in a ContentReader and takes the fields one by one, so the first
 * missing or mistyped property ends the read with a GenerationError. The property names stand as
 * plain strings both in schema() and in fromContent() and must agree. Properties that are not
 * asked for are ignored.
 */
#include "QuarnKit/Pipeline/GeneratedRecords.hpp"

#include <nlohmann/json.hpp>

namespace quarn {
namespace {

using Type = GenerationSchema::Type;

constexpr const char* kTitle =
    "A short, specific title \u2014 the name a person would actually give this document";
// DocumentGloss appends a clause to this text, so it ends without a full stop.
constexpr const char* kEntities = "Up to 8 key names, organizations, dates or amounts mentioned";

// Reads the properties of one record from generated content, by name.
class ContentReader {
public:
    // Without this check an array would be reported as a missing property, since find() on
    // anything but an object finds nothing.
    ContentReader(const nlohmann::json& content, const char* record) : content_(content), record_(record) {
        if (!content_.is_object()) fail("", "content is not an object");
    }

    std::string text(const char* name) const {
        const nlohmann::json& value = member(name);
        // Checked first because get() would throw the JSON library's own exception instead of a
        // GenerationError. A null fails here; an empty string passes.
        if (!value.is_string()) fail(name, "not a text");
        return value.get<std::string>();
    }

    std::vector<std::string> texts(const char* name) const {
        const nlohmann::json& value = member(name);
        if (!value.is_array()) fail(name, "not a list of texts");
        std::vector<std::string> out;
        for (const nlohmann::json& item : value) {
            // One item of another type rejects the whole list, while an empty list is accepted.
            if (!item.is_string()) fail(name, "not a list of texts");
            out.push_back(item.get<std::string>());
        }
        return out;
    }

private:
    const nlohmann::json& member(const char* name) const {
        auto it = content_.find(name);
        // fail() does not return, so the iterator is dereferenced only when the property was
        // found.
        if (it == content_.end()) fail(name, "missing");
        return *it;
    }

    [[noreturn]] void fail(const char* name, const char* problem) const {
        // A missing title gives "DocumentFacts.title: missing"; an empty name leaves out the dot,
        // as in "DocumentFacts: content is not an object".
        std::string where = std::string(record_) + (*name != '\0' ? std::string(".") + name : "");
        throw GenerationError(GenerationError::Kind::decodingFailure, where + ": " + problem);
    }

    // Not owned: the content must outlive the reader, which fromContent keeps as a local.
    const nlohmann::json& content_;
    const char* record_;
};

}  // namespace

const GenerationSchema& DocumentFacts::schema() {
    static const GenerationSchema s{
        "DocumentFacts",
        {{"title", Type::text, kTitle},
         {"docType", Type::text,
          "Exactly one of: invoice, receipt, contract, report, presentation, letter, statement, "
          "manual, code, note, other"},
         {"summary", Type::text, "One sentence describing what this document is about"},
         {"entities", Type::textList, kEntities}}};
    return s;
}

// The record is filled as a local, so a throw midway never hands out a half-filled one.
DocumentFacts DocumentFacts::fromContent(const nlohmann::json& content) {
    ContentReader r(content, "DocumentFacts");
    DocumentFacts facts;
    facts.title = r.text("title");
    facts.docType = r.text("docType");
    facts.summary = r.text("summary");
    facts.entities = r.texts("entities");
    return facts;
}

// kEntities is made a std::string first because two character pointers cannot be added. The ban on
// repeated terms is only a request to the model; GlossPass::compose drops repeats itself.
const GenerationSchema& DocumentGloss::schema() {
    static const GenerationSchema s{
        "DocumentGloss",
        {{"title", Type::text, kTitle},
         {"summary", Type::text, "One or two sentences describing what this document covers"},
         {"keywords", Type::textList,
          "20 to 30 distinct topics, concepts and terms this document covers \u2014 the words "
          "someone would type to look for it. Include both the technical term and the everyday "
          "synonym for it. Never repeat a term."},
         {"entities", Type::textList, std::string(kEntities) + ", exactly as written in the document"}}};
    return s;
}

DocumentGloss DocumentGloss::fromContent(const nlohmann::json& content) {
    ContentReader r(content, "DocumentGloss");
    DocumentGloss gloss;
    gloss.title = r.text("title");
    gloss.summary = r.text("summary");
    gloss.keywords = r.texts("keywords");
    gloss.entities = r.texts("entities");
    return gloss;
}

// The descriptions ask for an empty list or string when there is no hint, because a property left
// out is an error when the record is read.
const GenerationSchema& ParsedQuery::schema() {
    static const GenerationSchema s{
        "ParsedQuery",
        {{"semanticText", Type::text,
          "The core meaning of the search, as a descriptive phrase with filter words removed"},
         {"fileTypes", Type::textList,
          "File format hints the user named, e.g. pdf, image, spreadsheet, presentation. Empty if none."},
         {"docType", Type::text, "Document type hint such as invoice, receipt, contract. Empty string if none."}}};
    return s;
}

// Content with "fileTypes" as [] and "docType" as "" is read normally; without "docType" it throws
// "ParsedQuery.docType: missing".
ParsedQuery ParsedQuery::fromContent(const nlohmann::json& content) {
    ContentReader r(content, "ParsedQuery");
    ParsedQuery query;
    query.semanticText = r.text("semanticText");
    query.fileTypes = r.texts("fileTypes");
    query.docType = r.text("docType");
    return query;
}

}  // namespace quarn
