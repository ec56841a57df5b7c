// GlossPass: makes documents written in a foreign language findable in the
// user's own language. For each indexed document whose stored language differs
// from the target, it asks the language model (Enricher::gloss) for a title, a
// summary, keywords and entities written in the target language, composes them
// into a short text, checks that the text really reads as the target language
// (asking once more when it does not), embeds it and stores it as the file's
// "gloss" chunk.
//
// Invariants:
//   1. Every file a run visits is saved exactly once, glossed or marked done
//      with an empty gloss, so later pages and later runs never return it; a
//      run stopped by an error resumes after the last saved file.
//   2. While the enricher is unavailable a run visits and marks nothing: those
//      documents stay waiting until a model exists.
//   3. At most two model requests per file, one at a time.
//
// Thread safety: the pass uses its store's single connection; run it on one
// thread at a time. It holds no state between runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnKit/Pipeline/TextEmbedding.hpp"

namespace quarn {

class GlossPass {
public:
    // A body text needs at least this many characters to be judged.
    static constexpr std::size_t minimumChars = 200;
    // A language hypothesis counts only from this confidence up.
    static constexpr double minimumConfidence = 0.65;

    struct Report {
        std::int64_t glossed = 0;        // files that received a gloss
        std::int64_t outOfReach = 0;     // the model does not support the file's language
        std::int64_t emptyText = 0;      // body text shorter than minimumChars
        std::int64_t notForeign = 0;     // body not confidently in another language than the target
        std::int64_t wrongLanguage = 0;  // the gloss still read as another language after the retry
        std::int64_t retried = 0;        // files glossed on the second request
        std::int64_t failed = 0;         // no gloss for any other reason
        std::map<std::string, std::int64_t> failureReasons;  // per reason, files failed
        std::int64_t totalMS = 0;        // latencies of all model requests, retries included
        double elapsed = 0;              // seconds of the whole run; 0 in progress reports

        // totalMS / glossed (integer division), 0 when nothing was glossed.
        [[nodiscard]] std::int64_t meanMS() const { return glossed > 0 ? totalMS / glossed : 0; }
    };

    // One file as run() would judge it, without asking the model.
    struct PreviewEntry {
        std::string name;
        std::string stored;                   // the language the index holds
        std::optional<std::string> detected;  // in the body; none below minimumChars
        double confidence = 0;                // of `detected`; 0 when none
        std::int64_t chars = 0;               // characters of the body text
    };

    // Called after each stored gloss with the report so far, the file's name
    // and the gloss text.
    using Progress = std::function<void(const Report&, const std::string& name, const std::string& gloss)>;

    // `target` is a language code as Script::languageHypothesis reports it
    // ("en"); `targetName` is that language as the model is told it
    // ("English"). When given, `source` keeps only files whose stored language
    // is that code, and `pathContains` only files whose path contains that text
    // (a LIKE pattern piece: "%" and "_" act as wildcards).
    // Requires: `store` outlives the pass; embedder and enricher are not null.
    GlossPass(IndexStore& store, std::shared_ptr<TextEmbedding> embedder, std::shared_ptr<const Enricher> enricher,
              std::string target, std::string targetName, std::optional<std::string> source = std::nullopt,
              std::optional<std::string> pathContains = std::nullopt);

    // Visits at most `limit` documents needing a gloss, newest first, in pages
    // of at most 100, judging at most 6 body chunks of each. Returns at once,
    // visiting nothing, when `limit` < 1 or the enricher is unavailable.
    // Model failures are counted, never thrown.
    // Throws: the first SQLiteError of the store (the files saved before it stay saved).
    [[nodiscard]] Report run(std::int64_t limit, const Progress& progress = {});

    // A dry run that writes nothing: for up to `limit` files run() would
    // visit, in the same order, what it would judge them by.
    // Requires: limit >= 0. Throws: SQLiteError.
    [[nodiscard]] std::vector<PreviewEntry> preview(std::int64_t limit);

    // The text stored for a gloss: title, summary, the keywords (trimmed, empty
    // ones and repeats under TextFold::fold dropped, the first form kept)
    // joined by ", ", and the entities as given joined by ", "; each part
    // trimmed, empty parts dropped, the rest joined by line feeds.
    [[nodiscard]] static std::string compose(const DocumentGloss& gloss);

private:
    // Judges, glosses and saves one file.
    void visit(std::int64_t fileID, const std::string& name, Report& report, const Progress& progress);
    // Whether `text` is confidently in a language other than the target.
    [[nodiscard]] bool isForeign(const std::string& text) const;
    // The composed text of a result that is ok, carries a gloss and composes
    // to something; nothing otherwise.
    [[nodiscard]] static std::optional<std::string> composed(const Enricher::GlossResult& result);
    void saveEmpty(std::int64_t fileID);
    void saveText(std::int64_t fileID, const std::string& text, std::int64_t latencyMS);

    // Constant after construction.
    IndexStore& store_;
    std::shared_ptr<TextEmbedding> embedder_;
    std::shared_ptr<const Enricher> enricher_;
    std::string target_;
    std::string targetName_;
    std::optional<std::string> source_;
    std::optional<std::string> pathContains_;
};

}  // namespace quarn
