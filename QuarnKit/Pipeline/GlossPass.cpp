/*
 * Gives documents in another language a gloss in the target language and stores it with its
 * embedding. run() takes pages of candidates from the store and hands each document to visit(),
 * which checks the text, asks the model at most twice and ends by saving either a gloss or an
 * empty one. The empty one matters as much: it marks the document as handled, and run() asks for
 * each page with the same filters and no offset. preview() goes through the same candidates
 * without calling the model or saving anything.
 */
#include "QuarnKit/Pipeline/GlossPass.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

#include "QuarnKit/Support/Language/Script.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {
namespace {

constexpr std::int64_t kPageSize = 100;
// Used by both visit() and preview(), so that a preview judges the same text as a run.
constexpr std::int64_t kBodyChunks = 6;
// The script hint of every gloss, whatever the target language.
constexpr const char* kGlossScript = "Latn";
// The failure reason of a gloss whose fields are all empty.
constexpr const char* kEmptyGlossReason = "empty gloss";

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// True when something is left after the first minimumChars - 1 graphemes. With a minimum of 3,
// "abc" has a prefix of 2 bytes out of 3 and passes; "ab" has 2 out of 2 and does not.
bool hasMinimumChars(const std::string& text) {
    return Text::graphemePrefixLength(text, GlossPass::minimumChars - 1) < text.size();
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

// The trimmed keywords, empty ones and later forms of a folded repeat dropped.
std::vector<std::string> distinctKeywords(const std::vector<std::string>& keywords) {
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (const std::string& keyword : keywords) {
        std::string trimmed = Text::trimmed(keyword);
        // The folded form serves only for comparison; the first spelling is kept as the model
        // wrote it, trimmed.
        if (trimmed.empty() || !seen.insert(TextFold::fold(trimmed)).second) continue;
        kept.push_back(std::move(trimmed));
    }
    return kept;
}

void countFailure(GlossPass::Report& report, const Enricher::GlossResult& result) {
    // A heuristic status is counted apart and leaves no failure reason.
    if (result.status == Enricher::Status::heuristic) {
        ++report.outOfReach;
        return;
    }
    ++report.failed;
    // An ok status gets here only when composed() found nothing to store. The result's own failure
    // text, if there is one, takes precedence over this reason.
    std::string reason = result.status == Enricher::Status::ok ? kEmptyGlossReason
                                                                : std::string(Enricher::rawValue(result.status));
    ++report.failureReasons[result.failure.value_or(reason)];
}

}  // namespace

GlossPass::GlossPass(IndexStore& store, std::shared_ptr<TextEmbedding> embedder,
                     std::shared_ptr<const Enricher> enricher, std::string target, std::string targetName,
                     std::optional<std::string> source, std::optional<std::string> pathContains)
    : store_(store),
      embedder_(std::move(embedder)),
      enricher_(std::move(enricher)),
      target_(std::move(target)),
      targetName_(std::move(targetName)),
      source_(std::move(source)),
      pathContains_(std::move(pathContains)) {}

GlossPass::Report GlossPass::run(std::int64_t limit, const Progress& progress) {
    Steady::time_point start = Steady::now();
    Report report;
    // Without a model nothing can be glossed; marking the documents now would
    // keep them from ever being glossed once a model exists.
    std::int64_t remaining = enricher_->isAvailable() ? limit : 0;
    // A limit of 250 asks for pages of 100, 100 and 50 when enough documents wait. A page shorter
    // than asked does not end the loop; the next, empty one does.
    while (remaining > 0) {
        std::vector<IndexStore::GlossCandidate> page =
            store_.filesNeedingGloss(target_, source_, pathContains_, std::min(remaining, kPageSize));
        for (const IndexStore::GlossCandidate& file : page) visit(file.id, file.name, report, progress);
        std::int64_t size = static_cast<std::int64_t>(page.size());
        if (size == 0 || size >= remaining) break;
        remaining -= size;
    }
    report.elapsed = secondsSince(start);
    return report;
}

void GlossPass::visit(std::int64_t fileID, const std::string& name, Report& report, const Progress& progress) {
    std::string body = store_.bodyText(fileID, kBodyChunks);
    // Both checks come before the model is called, so short texts and those not clearly foreign
    // cost no generation.
    if (!hasMinimumChars(body)) {
        saveEmpty(fileID);
        ++report.emptyText;
        return;
    }
    if (!isForeign(body)) {
        saveEmpty(fileID);
        ++report.notForeign;
        return;
    }
    Enricher::GlossResult first = enricher_->gloss(body, name, targetName_);
    report.totalMS += first.latencyMS;
    std::optional<std::string> text = composed(first);
    if (!text) {
        // Saved as empty so that the next page does not bring the same document back.
        saveEmpty(fileID);
        countFailure(report, first);
        return;
    }
    bool retried = false;
    // The gloss itself is tested as the body was: a model may answer in the document's language,
    // and gets one more try.
    if (isForeign(*text)) {
        Enricher::GlossResult second = enricher_->gloss(body, name, targetName_);
        report.totalMS += second.latencyMS;
        // If the second attempt yields nothing, the first text stays; it is foreign, so the next
        // check counts the document as wrongLanguage.
        if (std::optional<std::string> again = composed(second)) text = std::move(again);
        if (isForeign(*text)) {
            saveEmpty(fileID);
            ++report.wrongLanguage;
            return;
        }
        retried = true;
    }
    saveText(fileID, *text, first.latencyMS);
    ++report.glossed;
    // Counts only the glosses that the second attempt saved; they are in glossed as well.
    if (retried) ++report.retried;
    // Called after the counters are updated, and only for a stored gloss; an empty callback is
    // skipped.
    if (progress) progress(report, name, *text);
}

std::vector<GlossPass::PreviewEntry> GlossPass::preview(std::int64_t limit) {
    std::vector<PreviewEntry> entries;
    for (const IndexStore::GlossCandidate& file : store_.filesNeedingGloss(target_, source_, pathContains_, limit)) {
        std::string body = store_.bodyText(file.id, kBodyChunks);
        // A text below the minimum length keeps these defaults, no detected language and
        // confidence 0.
        PreviewEntry entry{file.name, file.language, std::nullopt, 0,
                           static_cast<std::int64_t>(Text::graphemeCount(body))};
        if (hasMinimumChars(body)) {
            if (std::optional<Script::Hypothesis> hypothesis = Script::languageHypothesis(body)) {
                // Recorded without the minimumConfidence test of isForeign(), so weak guesses show
                // up too.
                entry.detected = hypothesis->code;
                entry.confidence = hypothesis->confidence;
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// One line each for title, summary, keywords and entities, blank ones left out: title "A", an
// empty summary, keywords "x" and "x " and no entities give "A", a line break and "x".
std::string GlossPass::compose(const DocumentGloss& gloss) {
    std::vector<std::string> parts{gloss.title, gloss.summary};
    std::vector<std::string> keywords = distinctKeywords(gloss.keywords);
    if (!keywords.empty()) parts.push_back(joined(keywords));
    if (!gloss.entities.empty()) parts.push_back(joined(gloss.entities));
    std::string text;
    for (const std::string& part : parts) {
        std::string_view trimmed = Text::trimmedView(part);
        if (trimmed.empty()) continue;
        if (!text.empty()) text += '\n';
        text += trimmed;
    }
    return text;
}

// No hypothesis, or one below the minimum confidence, counts as not foreign: an uncertain body is
// not glossed and an uncertain gloss is accepted. The codes are compared exactly, so target_ must
// be written as Script writes them.
bool GlossPass::isForeign(const std::string& text) const {
    std::optional<Script::Hypothesis> hypothesis = Script::languageHypothesis(text);
    return hypothesis && hypothesis->code != target_ && hypothesis->confidence >= minimumConfidence;
}

// The one test of whether an answer is usable, shared by both attempts in visit().
std::optional<std::string> GlossPass::composed(const Enricher::GlossResult& result) {
    if (result.status != Enricher::Status::ok || !result.gloss) return std::nullopt;
    std::string text = compose(*result.gloss);
    // A gloss of empty fields gives nothing to store: it is no gloss.
    if (text.empty()) return std::nullopt;
    return text;
}

void GlossPass::saveEmpty(std::int64_t fileID) { store_.saveGloss(fileID, "", 0, std::nullopt, ""); }

void GlossPass::saveText(std::int64_t fileID, const std::string& text, std::int64_t latencyMS) {
    std::optional<EmbeddingVector> vector = embedder_->embed(text, std::string(kGlossScript));
    // The vector is saved together with the name of its space. Without a vector the text is stored
    // all the same, so a failed embedding does not lose the gloss.
    if (vector) {
        store_.saveGloss(fileID, text, latencyMS, vector->values, vector->space);
    } else {
        store_.saveGloss(fileID, text, latencyMS, std::nullopt, "");
    }
}

}  // namespace quarn
