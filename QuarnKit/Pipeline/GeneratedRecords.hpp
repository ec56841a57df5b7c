// The records the language model fills by guided generation: document facts, a
// document's gloss in another language, and the structured terms of a search.
//
// Each record has a generation schema built from its field names, types and one
// description per field, given to the model verbatim, and nothing else: no list
// of allowed values, no count limit. What the model returns is taken as it is
// (a docType outside the listed types, or more than eight entities, stays).
// DocumentFacts is also what the heuristics of the Enricher produce.
//
// Thread safety: value types; schema() is built once and then only read.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Platform/LanguageModel/LanguageModel.hpp"

namespace quarn {

struct DocumentFacts {
    std::string title;
    std::string docType;
    std::string summary;
    std::vector<std::string> entities;

    static const GenerationSchema& schema();
    // Reads each property by name, in field order.
    // Throws: GenerationError(decodingFailure) when one is missing or of the wrong type.
    static DocumentFacts fromContent(const nlohmann::json& content);
    bool operator==(const DocumentFacts&) const = default;
};

struct DocumentGloss {
    std::string title;
    std::string summary;
    std::vector<std::string> keywords;
    std::vector<std::string> entities;

    static const GenerationSchema& schema();
    // Throws: as DocumentFacts::fromContent.
    static DocumentGloss fromContent(const nlohmann::json& content);
    bool operator==(const DocumentGloss&) const = default;
};

struct ParsedQuery {
    std::string semanticText;
    std::vector<std::string> fileTypes;
    std::string docType;

    static const GenerationSchema& schema();
    // Throws: as DocumentFacts::fromContent.
    static ParsedQuery fromContent(const nlohmann::json& content);
    bool operator==(const ParsedQuery&) const = default;
};

}  // namespace quarn
