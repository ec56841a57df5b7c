// LanguageModel: the on-device language model with instructions and guided
// generation of typed records.
//
// A model is asked through sessions: a session is made with the instructions of
// one job, serves one request (a prompt and the generation schema of the record
// wanted) and is dropped. The reply is the generated content, a JSON object with
// one member per schema property.
//
// Linux has no on-device language model, so makeSystemLanguageModel() returns
// one that reports itself unavailable; tests drive every path through a scripted
// fake (tests/support/FakeLanguageModel.hpp).
//
// Thread safety: a LanguageModel is immutable after construction and may be
// shared by any number of threads; each session is used by one thread.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarn {

// The schema of a record to generate: its properties in field order, each a
// text or a list of texts with the description the model is given for it.
struct GenerationSchema {
    enum class Type { text, textList };
    struct Property {
        std::string name;
        Type type = Type::text;
        std::string description;
    };

    std::string name;  // the record's type name
    std::vector<Property> properties;

    // The schema as a JSON Schema object, properties in field order, all required.
    nlohmann::ordered_json json() const;
};

// One request as a model receives it.
struct LanguageModelRequest {
    std::string instructions;
    std::string prompt;
    GenerationSchema schema;
    bool includeSchemaInPrompt = true;

    // The request as one JSON document. Instructions and prompt may hold any
    // bytes (file names are not always UTF-8): ill-formed UTF-8 becomes U+FFFD,
    // so the result is always valid UTF-8.
    std::string jsonText() const;
};

// A failed generation. Kinds follow the reasons a model can give; `other` is any
// generation failure that has no kind of its own.
class GenerationError : public std::runtime_error {
public:
    enum class Kind {
        exceededContextWindowSize,
        assetsUnavailable,
        guardrailViolation,
        unsupportedGuide,
        unsupportedLanguageOrLocale,
        decodingFailure,
        rateLimited,
        concurrentRequests,
        refusal,
        other,
    };

    GenerationError(Kind kind, const std::string& detail);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

struct LanguageModelAvailability {
    bool isAvailable = false;
    std::string reason;  // why not, when not available; empty otherwise
};

class LanguageModelSession {
public:
    virtual ~LanguageModelSession() = default;

    // Generates one record of `schema` for `prompt` under the session's
    // instructions, with the model's default sampling, temperature and response
    // length. Returns the generated content: a JSON object whose members are the
    // schema's properties.
    // Throws: GenerationError when the model fails or refuses; possibly other
    // std::exception types from the model's runtime.
    [[nodiscard]] virtual nlohmann::json respond(const std::string& prompt,
                                                 const GenerationSchema& schema,
                                                 bool includeSchemaInPrompt) = 0;
};

class LanguageModel {
public:
    virtual ~LanguageModel() = default;

    virtual LanguageModelAvailability availability() const = 0;

    // The languages the model serves, as BCP 47 identifiers ("en", "en-GB",
    // "zh-Hans").
    virtual std::vector<std::string> supportedLanguages() const = 0;

    // A fresh session with no tools and these instructions. Never fails.
    [[nodiscard]] virtual std::unique_ptr<LanguageModelSession> makeSession(
        const std::string& instructions) const = 0;
};

// The reason the system model gives for being unavailable.
inline constexpr std::string_view kNoOnDeviceModel = "no on-device language model";

// The system's model: on Linux always unavailable (reason kNoOnDeviceModel),
// with no supported languages; its sessions fail with assetsUnavailable.
std::shared_ptr<const LanguageModel> makeSystemLanguageModel();

}  // namespace quarn
