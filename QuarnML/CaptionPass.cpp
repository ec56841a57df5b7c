#include "QuarnML/CaptionPass.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "QuarnKit/Support/Language/Script.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

bool exists(const std::string& path) {
    std::error_code error;
    return !path.empty() && fs::exists(path, error);
}

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

std::int64_t CaptionPass::Report::meanMS() const { return captioned > 0 ? totalMS / captioned : 0; }

// One run's state: the report so far and the two phases.
class CaptionPass::Run {
public:
    Run(CaptionPass& pass, const ShouldContinue& shouldContinue, const Progress& onProgress)
        : pass_(pass), shouldContinue_(shouldContinue), onProgress_(onProgress) {}

    Report report;

    // Images, then documents for what is left of `limit`; `images` and
    // `documents` are the selections' first answers.
    void captionAll(std::int64_t limit, std::vector<IndexStore::FilePath> images,
                    std::vector<IndexStore::DocumentPages> documents) {
        const auto firstImages = static_cast<std::int64_t>(images.size());
        const std::int64_t taken = takeExisting(
            limit, limit, std::move(images), [&](std::int64_t n) { return pass_.store_.imagesNeedingCaption(n); },
            [&](const IndexStore::FilePath& image) { return captionImage(image); });
        if (taken >= limit) return;
        (void)takeExisting(
            limit - taken, limit - firstImages, std::move(documents),
            [&](std::int64_t n) { return pass_.store_.documentPagesNeedingCaption(n); },
            [&](const IndexStore::DocumentPages& document) { return captionDocument(document); });
    }

private:
    // Takes candidates from `batch` (the selection's answer to `asked` rows),
    // then from `select(n)` afresh, until `quota` of them that exist were
    // tried, the selection has nothing new, shouldContinue says stop or
    // `take` returns false (stopped). A missing file stays selectable, so each
    // new selection asks for as many more rows as files were found missing,
    // and skips every row already seen. Returns how many were taken.
    template <typename Candidate, typename Select, typename Take>
    std::int64_t takeExisting(std::int64_t quota, std::int64_t asked, std::vector<Candidate> batch,
                              const Select& select, const Take& take) {
        std::unordered_set<std::int64_t> seen;
        std::int64_t taken = 0, missing = 0;
        for (bool first = true; quota > taken; first = false) {
            bool anythingNew = false;
            for (const Candidate& candidate : batch) {
                if (taken == quota) break;
                if (!seen.insert(candidate.id).second) continue;
                anythingNew = true;
                if (!shouldContinue_()) return taken;
                if (!exists(candidate.path)) {
                    ++missing;
                    continue;
                }
                if (!take(candidate)) return taken;
                ++taken;
            }
            // A short answer held the whole selection; a later batch of rows
            // seen before means nothing else is left to try.
            if (static_cast<std::int64_t>(batch.size()) < asked || (!first && !anythingNew) || taken == quota) break;
            asked = quota - taken + missing;
            batch = select(asked);
        }
        return taken;
    }

    bool captionImage(const IndexStore::FilePath& image) {
        ++report.attempted;
        auto caption = pass_.captioner_->caption(image.path);
        if (!caption) {
            // The failure mark: never selected again.
            pass_.store_.saveCaption(image.id, "", -1, std::nullopt, "Latn", "Latn");
            ++report.failed;
            return true;
        }
        Made made = pass_.embedded(std::move(caption->text));
        pass_.store_.saveCaption(image.id, made.text, caption->latencyMS, made.vector, made.space, made.script);
        ++report.captioned;
        ++report.pages;
        report.totalMS += caption->latencyMS;
        if (onProgress_) onProgress_(report, fileName(image.path), made.text);
        return true;
    }

    // False when stopped before the first page: the document is left as it
    // was, so that a later run tries it.
    bool captionDocument(const IndexStore::DocumentPages& document) {
        std::vector<IndexStore::PageCaption> captions;
        std::int64_t latencyMS = 0;
        bool started = false;
        for (const std::int64_t page : document.pages) {
            if (!shouldContinue_()) break;
            if (!started) ++report.attempted;
            started = true;
            auto caption = pass_.captioner_->caption(document.path, page);
            if (!caption) continue;
            Made made = pass_.embedded(std::move(caption->text));
            captions.push_back({page, made.text, std::move(made.vector), made.space, made.script});
            ++report.pages;
            latencyMS += caption->latencyMS;
            if (onProgress_)
                onProgress_(report, fileName(document.path) + " · page " + std::to_string(page + 1),
                            captions.back().text);
        }
        if (document.pages.empty()) {
            ++report.attempted;  // nothing to try: it is marked as tried
        } else if (!started) {
            return false;
        }
        if (captions.empty()) {
            pass_.store_.savePageCaptions(document.id, {}, -1);
            ++report.failed;
            return true;
        }
        pass_.store_.savePageCaptions(document.id, captions, latencyMS);
        ++report.captioned;
        report.totalMS += latencyMS;
        return true;
    }

    CaptionPass& pass_;
    const ShouldContinue& shouldContinue_;
    const Progress& onProgress_;
};

CaptionPass::CaptionPass(IndexStore& store, std::shared_ptr<TextEmbedding> embedder,
                         std::shared_ptr<Captioner> captioner)
    : store_(store), embedder_(std::move(embedder)), captioner_(std::move(captioner)) {}

CaptionPass::Made CaptionPass::embedded(std::string text) {
    Made made;
    made.script = Script::detect(text);
    if (auto vector = embedder_->embed(text, made.script)) {
        made.vector = std::move(vector->values);
        made.space = std::move(vector->space);
    } else {
        made.space = made.script;
    }
    made.text = std::move(text);
    return made;
}

CaptionPass::Report CaptionPass::run(std::int64_t limit, const ShouldContinue& shouldContinue,
                                     const Progress& onProgress) {
    const auto started = std::chrono::steady_clock::now();
    if (limit < 1) return Report{};  // a database LIMIT below 0 would mean no limit at all
    auto images = store_.imagesNeedingCaption(limit);
    auto documents = store_.documentPagesNeedingCaption(std::max<std::int64_t>(0, limit - std::int64_t(images.size())));
    if (images.empty() && documents.empty()) return Report{};
    captioner_->load();
    Run run(*this, shouldContinue, onProgress);
    run.captionAll(limit, std::move(images), std::move(documents));
    run.report.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return run.report;
}

}  // namespace quarn
