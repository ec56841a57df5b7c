/*
 * Asks a language model for document facts, glosses and parsed queries, and turns every outcome
 * into a status or an absent value. The constructor takes a snapshot of the model's availability
 * and languages, and the public calls test it before they spend a request. They then build
 * instructions and a prompt and pass them to one shared request template, which makes a session,
 * decodes the answer and captures exceptions. The callers differ in what they make of a failure:
 * facts may fall back to heuristics, a gloss reports the reason, and a parsed query is just
 * absent.
 */
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnKit/Support/Clock.hpp"

#include <cxxabi.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "QuarnKit/Pipeline/Chunker.hpp"
#include "QuarnKit/Support/Language/Script.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {
namespace {

constexpr int kFactsMaxChars = 6000;
constexpr int kGlossMaxChars = 3000;
// A condensed text must have more characters than this to be worth a request.
constexpr std::size_t kEmptyTextChars = 20;

std::string enrichInstructions(std::string_view answerIn) {
    return "You extract structured facts about documents for a file search index.\n"
           "Be concise and literal. Never invent details that are not in the text.\n"
           "Always answer in " + std::string(answerIn) + ", whatever language the document is written in.\n"
           "Keep names, organisations, reference numbers and amounts exactly as written.";
}

std::string glossInstructions(std::string_view answerIn) {
    return "You describe documents for a file search index, so that someone who does not read the\n"
           "document's language can still find it.\n"
           "Write everything in " + std::string(answerIn) +
           ", translating the document's terms rather than copying them.\n"
           "The keywords matter most: cover the whole document, and give each topic both its\n"
           "technical name and the plain-language words someone would type instead. Every keyword\n"
           "must be different from the others.\n"
           "Never invent a topic the document does not cover.";
}

constexpr const char* kParseInstructions =
    "You turn a natural-language file search into structured search terms.\n"
    "Keep semanticText descriptive \u2014 it is embedded for semantic matching.\n"
    "Preserve the language of the query in semanticText.";

// The caller's language instruction goes last, after the document text, so it is the final thing
// the model reads.
std::string documentPrompt(std::string_view filename, std::string_view condensed, std::string_view lastLine) {
    return "Filename: " + std::string(filename) + "\n\nDocument text:\n" + std::string(condensed) + "\n\n" +
           std::string(lastLine);
}

// The cast drops the fraction: 0.0019 seconds becomes 1 ms, not 2.
int64_t milliseconds(double from, double to) { return static_cast<int64_t>((to - from) * 1000); }

// The type of the exception being handled, without its namespaces
// ("std::out_of_range" -> "out_of_range").
std::string currentExceptionTypeName() {
    // Gives a type only while a handler is running, so this function must be called from inside a
    // catch block. The type is null for an exception that did not come from C++.
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) return "unknown";
    int status = 0;
    // The buffer comes from malloc and belongs to this function, so the name is copied into a
    // string before it is freed. On failure the pointer is null, the mangled name is used, and
    // freeing null does nothing.
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : type->name();
    std::free(demangled);
    // The search for the last "::" starts at the first '<', so qualifiers inside template
    // arguments are not taken for the type's own: "ns::Box<std::less>" gives "Box<std::less>".
    // Without a '<' the whole name is searched.
    std::size_t scope = name.rfind("::", name.find('<'));
    return scope == std::string::npos ? name : name.substr(scope + 2);
}

}  // namespace

// What one request left behind. Either the record is present, or failure says what went wrong;
// generationError is set as well when the model itself reported the error.
template <class Record>
struct Enricher::Attempt {
    std::optional<Record> record;
    double start = 0;  // right after the session was made
    double end = 0;    // when the answer or the failure came
    std::optional<GenerationError::Kind> generationError;
    std::string failure;  // the label, or the type and description of another error
};

Enricher::Enricher() : Enricher(makeSystemLanguageModel()) {}

Enricher::Enricher(std::shared_ptr<const LanguageModel> model, Clock clock)
    : model_(std::move(model)), clock_(std::move(clock)) {
    // Read once and never refreshed: a model that becomes available later needs a new Enricher.
    LanguageModelAvailability availability = model_->availability();
    isAvailable_ = availability.isAvailable;
    if (!isAvailable_) unavailableReason_ = availability.reason;
    for (const std::string& identifier : model_->supportedLanguages()) {
        // Keeps only the part before the first hyphen, so "en-US" and "en-GB" both become the
        // single entry "en". An identifier without a hyphen is kept whole.
        std::string code = identifier.substr(0, identifier.find('-'));
        if (!code.empty()) supportedLanguageCodes_.insert(code);
    }
}

double Enricher::wallClock() { return quarn::Clock::secondsSince1970(); }

Enricher::LanguageSupport Enricher::languageIsSupported(std::string_view text) const {
    std::optional<std::string> code = Script::language(text);
    // An unidentified language counts as supported, so short or mixed text still reaches the model
    // rather than being turned away on a guess.
    if (!code) return {true, std::nullopt};
    return {supportedLanguageCodes_.count(*code) != 0, code};
}

template <class Record>
Enricher::Attempt<Record> Enricher::request(const std::string& instructions, const std::string& prompt) const {
    Attempt<Record> attempt;
    // Set before the try so that a failure in makeSession still has a start time. It is set again
    // once the session exists, which keeps session setup out of the latency of a normal request.
    attempt.start = clock_();
    try {
        std::unique_ptr<LanguageModelSession> session = model_->makeSession(instructions);
        attempt.start = clock_();
        attempt.record = Record::fromContent(session->respond(prompt, Record::schema(), true));
    } catch (const GenerationError& e) {
        // The kind is kept beside the label because callers branch on it: an unsupported language
        // is handled apart from the other failures.
        attempt.generationError = e.kind();
        attempt.failure = label(e);
    } catch (const std::exception& e) {
        attempt.failure = currentExceptionTypeName() + ": " + e.what();
    } catch (...) {
        attempt.failure = currentExceptionTypeName() + ": unknown error";
    }
    attempt.end = clock_();
    return attempt;
}

Enricher::Result Enricher::heuristicResult(std::string_view text, std::string_view filename, Status status,
                                           double start, std::optional<std::string> language) const {
    // Works on the full text rather than the condensed one, as heuristics() does its own
    // normalising and cutting.
    DocumentFacts facts = heuristics(text, filename);
    return {std::move(facts), status, milliseconds(start, clock_()), std::move(language)};
}

Enricher::Result Enricher::enrich(std::string_view text, std::string_view filename,
                                  std::string_view answerIn) const {
    std::string condensed = Chunker::condense(text, Script::detect(text), kFactsMaxChars);
    // Tests the condensed text, so a long document that condenses to almost nothing is also
    // reported as empty.
    if (Text::graphemeCount(condensed) <= kEmptyTextChars) return {std::nullopt, Status::emptyText, 0, std::nullopt};
    LanguageSupport language = languageIsSupported(condensed);
    if (!isAvailable_ || !language.supported) {
        // Unavailable wins when both conditions hold. The clock is read here, so the latency
        // covers the heuristics alone.
        return heuristicResult(text, filename, isAvailable_ ? Status::heuristic : Status::unavailable, clock_(),
                               language.detected);
    }
    auto attempt = request<DocumentFacts>(
        enrichInstructions(answerIn),
        documentPrompt(filename, condensed,
                       "Write every field in " + std::string(answerIn) +
                           ", translating if the document is in another language."));
    if (attempt.record) return {attempt.record, Status::ok, milliseconds(attempt.start, attempt.end), language.detected};
    // The model can still reject a language that passed the check above, for instance one that was
    // not identified. The start of the failed request is passed on, so the latency includes both
    // that request and the heuristics.
    if (attempt.generationError == GenerationError::Kind::unsupportedLanguageOrLocale) {
        return heuristicResult(text, filename, Status::heuristic, attempt.start, language.detected);
    }
    return {std::nullopt, Status::error, milliseconds(attempt.start, attempt.end), language.detected};
}

Enricher::GlossResult Enricher::gloss(std::string_view text, std::string_view filename,
                                      std::string_view answerIn) const {
    std::string condensed = Chunker::condense(text, Script::detect(text), kGlossMaxChars);
    if (Text::graphemeCount(condensed) <= kEmptyTextChars) return {std::nullopt, Status::emptyText, 0, std::nullopt};
    if (!isAvailable_) return {std::nullopt, Status::unavailable, 0, std::nullopt};
    // The status heuristic only signals the unsupported language here; no gloss is made by other
    // means.
    if (!languageIsSupported(condensed).supported) return {std::nullopt, Status::heuristic, 0, std::nullopt};
    auto attempt = request<DocumentGloss>(
        glossInstructions(answerIn),
        documentPrompt(filename, condensed, "Write every field in " + std::string(answerIn) + "."));
    int64_t latency = milliseconds(attempt.start, attempt.end);
    if (attempt.record) return {attempt.record, Status::ok, latency, std::nullopt};
    if (attempt.generationError == GenerationError::Kind::unsupportedLanguageOrLocale) {
        return {std::nullopt, Status::heuristic, latency, std::nullopt};
    }
    // The one gloss outcome that carries the failure text.
    return {std::nullopt, Status::error, latency, attempt.failure};
}

std::optional<ParsedQuery> Enricher::parse(std::string_view query) const {
    if (!isAvailable_ || !languageIsSupported(query).supported) return std::nullopt;
    // Keeps only the record, so a failed request looks the same to the caller as an unavailable
    // model.
    return request<ParsedQuery>(kParseInstructions, "Search: " + std::string(query)).record;
}

std::string Enricher::label(const GenerationError& error) {
    using Kind = GenerationError::Kind;
    switch (error.kind()) {
        case Kind::exceededContextWindowSize: return "context window exceeded";
        case Kind::assetsUnavailable: return "assets unavailable";
        case Kind::guardrailViolation: return "guardrail violation";
        case Kind::unsupportedGuide: return "unsupported guide";
        case Kind::unsupportedLanguageOrLocale: return "unsupported language";
        case Kind::decodingFailure: return "decoding failure";
        case Kind::rateLimited: return "rate limited";
        case Kind::concurrentRequests: return "concurrent requests";
        case Kind::refusal: return "refusal";
        case Kind::other: break;
    }
    return "other generation error";
}

// EnrichPass stores these strings and uses them as report keys, so changing one would part new
// rows from those already saved.
std::string_view Enricher::rawValue(Status status) {
    switch (status) {
        case Status::ok: return "ok";
        case Status::heuristic: return "heuristic";
        case Status::unavailable: return "unavailable";
        case Status::error: return "error";
        case Status::emptyText: return "empty_text";
    }
    return "error";
}

std::optional<Enricher::Status> Enricher::status(std::string_view raw) {
    // Inverts rawValue() by trying each status, so the two cannot disagree on spelling. A new
    // status must be added to this list too, or its text would yield nothing. The match is exact:
    // "OK" finds no status.
    for (Status s : {Status::ok, Status::heuristic, Status::unavailable, Status::error, Status::emptyText}) {
        if (rawValue(s) == raw) return s;
    }
    return std::nullopt;
}

}  // namespace quarn
