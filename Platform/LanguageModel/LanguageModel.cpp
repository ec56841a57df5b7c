/*
 * Builds the JSON forms of a generation schema and of a whole request, and supplies the system
 * model, which has nothing behind it. jsonText() embeds what GenerationSchema::json() returns. The
 * model still hands out sessions, so a caller that skips availability() meets the failure only in
 * respond(), with the same reason text.
 */
#include "Platform/LanguageModel/LanguageModel.hpp"

namespace quarn {
namespace {

class UnavailableSession final : public LanguageModelSession {
public:
    nlohmann::json respond(const std::string&, const GenerationSchema&, bool) override {
        throw GenerationError(GenerationError::Kind::assetsUnavailable,
                              std::string(kNoOnDeviceModel));
    }
};

class UnavailableModel final : public LanguageModel {
public:
    LanguageModelAvailability availability() const override {
        return {false, std::string(kNoOnDeviceModel)};
    }
    std::vector<std::string> supportedLanguages() const override { return {}; }
    std::unique_ptr<LanguageModelSession> makeSession(const std::string&) const override {
        return std::make_unique<UnavailableSession>();
    }
};

// Whatever is not text counts as an array, so a new Type needs its own case here.
const char* typeName(GenerationSchema::Type type) {
    return type == GenerationSchema::Type::text ? "string" : "array";
}

}  // namespace

// Uses ordered_json because plain json would sort the members by name. A text "title" and a
// textList "tags" give properties of type "string" and "array", in that order, and required
// ["title","tags"].
nlohmann::ordered_json GenerationSchema::json() const {
    nlohmann::ordered_json props = nlohmann::ordered_json::object();
    nlohmann::ordered_json required = nlohmann::ordered_json::array();
    for (const Property& p : properties) {
        nlohmann::ordered_json prop = {{"type", typeName(p.type)}, {"description", p.description}};
        if (p.type == Type::textList) prop["items"] = {{"type", "string"}};
        props[p.name] = std::move(prop);
        required.push_back(p.name);
    }
    return {{"title", name},
            {"type", "object"},
            {"properties", std::move(props)},
            {"required", std::move(required)},
            {"additionalProperties", false}};
}

std::string LanguageModelRequest::jsonText() const {
    nlohmann::ordered_json doc = {{"instructions", instructions},
                                  {"prompt", prompt},
                                  {"schema", schema.json()},
                                  {"includeSchemaInPrompt", includeSchemaInPrompt}};
    // -1 puts the document on one line; the default error handler would throw on ill-formed UTF-8
    // instead of replacing it.
    return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

GenerationError::GenerationError(Kind kind, const std::string& detail)
    : std::runtime_error("language model: " + detail), kind_(kind) {}

std::shared_ptr<const LanguageModel> makeSystemLanguageModel() {
    return std::make_shared<UnavailableModel>();
}

}  // namespace quarn
