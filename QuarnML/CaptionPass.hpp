// CaptionPass: makes pictures searchable by what they show. It takes from
// the index the image files without a caption and the documents whose pages
// are pictures rather than text, captions each image and each such page with
// the captioner, embeds each caption and stores caption and vector through
// the index store, where they become caption chunks.
//
// Invariants:
//   1. One run touches at most `limit` files that exist: images first, then
//      documents for what is left. A file missing on disk is skipped, counts
//      for nothing, stays selectable, and the next candidate is taken in its
//      place.
//   2. Each file is committed (one immediate transaction) as soon as it is
//      done, so a stopped run loses nothing it finished; no transaction is
//      open while a caption is being made.
//   3. A file that was tried is never selected again: a caption, or the
//      latency -1 of a failure, takes it out of the selections. A document
//      stopped part-way keeps its page captions and counts as captioned; one
//      stopped before its first page is left untouched.
//   4. The captioner is loaded only when the selection is not empty.
//
// Thread safety: a run uses its store's connection and is run by one thread;
// shouldContinue and onProgress are called from that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/TextEmbedding.hpp"
#include "QuarnML/Captioner.hpp"

namespace quarn {

class CaptionPass {
public:
    struct Report {
        std::int64_t attempted = 0;  // images and documents that existed and were tried
        std::int64_t captioned = 0;  // images captioned, documents with at least one page caption
        std::int64_t pages = 0;      // captions written (an image or a page each)
        std::int64_t failed = 0;     // images without a caption, documents without any page caption
        std::int64_t totalMS = 0;    // summed latency of the captions written
        double elapsed = 0;          // seconds for the run; 0 in progress reports

        // totalMS / captioned (whole-number division); 0 when captioned <= 0.
        [[nodiscard]] std::int64_t meanMS() const;
        bool operator==(const Report&) const = default;
    };

    // Asked before each file and before each page; false stops the run.
    using ShouldContinue = std::function<bool()>;
    // After each caption written: the report so far, the label (the file's
    // name, with " · page <n>" counted from 1 for a document page) and the
    // caption.
    using Progress = std::function<void(const Report&, const std::string& label, const std::string& caption)>;

    // Requires: embedder and captioner; `store` outlives the pass.
    CaptionPass(IndexStore& store, std::shared_ptr<TextEmbedding> embedder, std::shared_ptr<Captioner> captioner);

    // Captions up to `limit` files (see the invariants); nothing for a limit
    // below 1. Throws: SQLiteError
    // from a selection or a write (what was stored stays stored);
    // Captioner::Failure when the model cannot be loaded.
    Report run(std::int64_t limit, const ShouldContinue& shouldContinue, const Progress& onProgress = {});

private:
    struct Made {
        std::string text;
        std::optional<std::vector<float>> vector;
        std::string space;
        std::string script;
    };
    class Run;

    // The caption embedded: its script, vector and space (the script when
    // there is no vector).
    Made embedded(std::string text);

    IndexStore& store_;
    std::shared_ptr<TextEmbedding> embedder_;
    std::shared_ptr<Captioner> captioner_;
};

}  // namespace quarn
