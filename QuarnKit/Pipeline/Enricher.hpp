// Enricher: the system's one client of the on-device language model. It draws
// document facts (title, type, one-sentence summary, key entities), writes a
// document's gloss in another language, and turns a natural-language search into
// structured terms, each by one guided-generation request on a fresh session.
//
// Where the model cannot serve a document (it is unavailable, or the document's
// language is one it does not support), enrich() falls back to heuristics() so
// that every document still gets facts. On Linux there is no on-device model:
// the default Enricher is unavailable and every document gets heuristic facts.
//
// None of the operations throws: every failure becomes a status or an absent
// result. They block the calling thread for the length of the request.
//
// Thread safety: an Enricher does not change after construction, holds no lock
// and needs none; any number of threads may call it at once (the model sees
// their requests concurrently, and nothing here serialises or retries them).
// Share one between callers with std::shared_ptr.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Platform/LanguageModel/LanguageModel.hpp"
#include "QuarnKit/Pipeline/GeneratedRecords.hpp"

namespace quarn {

class Enricher {
public:
    // The outcome of a request; rawValue() is what the index stores for it.
    enum class Status {
        ok,           // "ok": the model answered with a record
        heuristic,    // "heuristic": the model does not support the document's language
        unavailable,  // "unavailable": the model is unavailable
        error,        // "error": the request failed for any other reason
        emptyText,    // "empty_text": the condensed text has 20 characters or fewer
    };

    struct Result {
        std::optional<DocumentFacts> facts;
        Status status = Status::error;
        int64_t latencyMS = 0;
        std::optional<std::string> language;  // detected in the condensed text
    };

    struct GlossResult {
        std::optional<DocumentGloss> gloss;
        Status status = Status::error;
        int64_t latencyMS = 0;
        std::optional<std::string> failure;  // why the model failed
    };

    struct LanguageSupport {
        bool supported = true;
        std::optional<std::string> detected;
    };

    // Wall-clock seconds since 1970.
    using Clock = std::function<double()>;

    // Over the system's language model (unavailable on Linux), timed by the wall clock.
    Enricher();
    // Over `model`, timed by `clock`. Reads the model's availability and
    // supported languages once, here. Requires: model is not null.
    explicit Enricher(std::shared_ptr<const LanguageModel> model, Clock clock = wallClock);

    // The language codes ("en", "zh") of the languages the model supports.
    const std::set<std::string>& supportedLanguageCodes() const { return supportedLanguageCodes_; }
    bool isAvailable() const { return isAvailable_; }
    // Absent when available; otherwise the model's reason.
    const std::optional<std::string>& unavailableReason() const { return unavailableReason_; }

    // Whether the model supports the language of `text`: true, with no code,
    // when the language cannot be identified.
    [[nodiscard]] LanguageSupport languageIsSupported(std::string_view text) const;

    // The facts of a document from its text (condensed to 6000 characters),
    // asked in `answerIn` (a language name such as "English"). `filename` has no
    // folder. Language, then availability, decide between the model and the
    // heuristics; an empty text yields emptyText with no facts.
    [[nodiscard]] Result enrich(std::string_view text, std::string_view filename, std::string_view answerIn) const;

    // A gloss of a document (text condensed to 3000 characters) written in
    // `answerIn`. Availability is tested before the language; no heuristics.
    [[nodiscard]] GlossResult gloss(std::string_view text, std::string_view filename, std::string_view answerIn) const;

    // The structured terms of `query`, or nothing when the model is unavailable,
    // does not support the query's language, or fails.
    [[nodiscard]] std::optional<ParsedQuery> parse(std::string_view query) const;

    // Facts drawn from `text` without the model: the first line of 4 to 120
    // characters as title (else `filename` without its extension), a document
    // type from keywords, the first 200 characters as summary, and up to six
    // names, two dates (yyyy-MM-dd in the user's locale) and three amounts.
    // Depends only on its arguments and the platform's text services.
    [[nodiscard]] static DocumentFacts heuristics(std::string_view text, std::string_view filename);

    // A short label for a generation error ("guardrail violation", ...).
    static std::string label(const GenerationError& error);

    static std::string_view rawValue(Status status);
    // The status whose raw value is `raw`; nothing for any other text.
    static std::optional<Status> status(std::string_view raw);

    static double wallClock();

private:
    template <class Record>
    struct Attempt;

    template <class Record>
    Attempt<Record> request(const std::string& instructions, const std::string& prompt) const;

    Result heuristicResult(std::string_view text, std::string_view filename, Status status,
                           double start, std::optional<std::string> language) const;

    // The document type of `text` by the keyword table, or "other".
    static std::string guessDocType(std::string_view text);

    // Constant after construction.
    std::shared_ptr<const LanguageModel> model_;
    Clock clock_;
    std::set<std::string> supportedLanguageCodes_;
    bool isAvailable_ = false;
    std::optional<std::string> unavailableReason_;
};

}  // namespace quarn
