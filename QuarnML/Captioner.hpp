// Captioner: writes one short sentence about an image with a small public
// vision-language model ("HuggingFaceTB/SmolVLM2-500M-Video-Instruct-mlx" by
// default), run on the CPU. It captions raster image files, SVG drawings and
// single pages of PDF documents (a page or drawing is first rendered into a
// temporary PNG file), cleans the model's reply and reports how long the
// caption took.
//
// Every instance loads its own copy of its model, only through load(); there
// is no unload (the model lives as long as the captioner). Each caption is
// independent of the ones before.
//
// Invariants:
//   1. caption() never loads the model and never throws.
//   2. A temporary PNG made for a caption is deleted before caption()
//      returns, whatever the outcome. It is created exclusively, readable by
//      the user only, under a name with a random UUID (TemporaryFile).
//   3. A drawing file is read only after its size has been checked, and only
//      when it is a regular file.
//
// Thread safety: every member may be called from any thread; loads and
// captions run one at a time (one mutex), isLoaded() never waits for them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Platform/Linux/TemporaryFile.hpp"
#include "QuarnML/CaptionModel.hpp"

namespace quarn {

class Captioner {
public:
    // Why a captioner could not load its model. what() reads
    // "caption model unavailable: <text>".
    class Failure : public std::runtime_error {
    public:
        enum class Kind { modelUnavailable };

        static Failure modelUnavailable(const std::string& text) { return Failure(Kind::modelUnavailable, text); }

        Kind kind() const noexcept { return kind_; }
        const std::string& text() const noexcept { return text_; }

    private:
        Failure(Kind kind, const std::string& text)
            : std::runtime_error("caption model unavailable: " + text), kind_(kind), text_(text) {}

        Kind kind_;
        std::string text_;
    };

    struct Caption {
        std::string text;            // tidied, never empty
        std::int64_t latencyMS = 0;  // rendering and generation, truncated to whole milliseconds
    };

    static constexpr std::string_view defaultModelID = "HuggingFaceTB/SmolVLM2-500M-Video-Instruct-mlx";
    static constexpr std::string_view prompt =
        "Describe this image in one sentence, naming the main objects and what they are doing.";

    static constexpr int kPageSide = 896;     // longest side of a rendered PDF page
    static constexpr int kDrawingSide = 512;  // longest side of a rendered SVG drawing
    static constexpr std::size_t kMaxNewTokens = 80;
    static constexpr std::size_t kPrefillStep = 512;
    static constexpr std::uintmax_t kMaxDrawingBytes = 7'999'999;  // larger drawings are not captioned

    // An unloaded captioner of hub repository `modelID`, loading through the
    // vision-language runtime (the embedder's hub rules: local model folders
    // first, HF_ENDPOINT, HF_HUB_CACHE, HF_HOME, HF_HUB_OFFLINE).
    explicit Captioner(std::string modelID = std::string(defaultModelID));
    // The same with another way of loading the model (tests).
    Captioner(std::string modelID, CaptionModelLoader loader);
    Captioner(const Captioner&) = delete;
    Captioner& operator=(const Captioner&) = delete;

    const std::string& modelID() const { return modelID_; }
    bool isLoaded() const { return loaded_.load(std::memory_order_acquire); }

    // In local-only mode load() reads the local model folders only and never
    // touches the network. Off at creation.
    void setLocalOnly(bool localOnly) { localOnly_.store(localOnly, std::memory_order_relaxed); }

    // Loads the model unless it is loaded, bounding the tensor layer's
    // resources for background use first (MLXMemory). `progress`, when given,
    // receives the download's fraction completed. Throws Failure
    // (modelUnavailable, with the failure's text); the captioner then stays
    // unloaded.
    void load(const ProgressHandler& progress = {});

    // The caption of the file `file`: of its page `page` (0-based) rendered
    // at kPageSide when a page is given, of the drawing rendered at
    // kDrawingSide when its extension is "svg" (any case), else of the file
    // itself. Nothing when the model is not loaded, the picture cannot be
    // made, generation fails or the tidied reply is empty.
    [[nodiscard]] std::optional<Caption> caption(const std::filesystem::path& file,
                                                 std::optional<std::int64_t> page = std::nullopt);

    // Page `page` (0-based) of the PDF file `file`, its longer side scaled to
    // `side`, drawn on white, in a temporary PNG named
    // "quarn-page-<UUID>.png". Nothing when the file is not a readable PDF, the
    // page does not exist, its media box is degenerate, or rendering,
    // encoding or writing fails.
    [[nodiscard]] static std::optional<TemporaryFile> rasterizePDFPage(const std::filesystem::path& file,
                                                                       std::int64_t page, int side);

    // The SVG drawing in `file`, its longer side scaled to `side`, drawn on
    // white, in a temporary PNG named "quarn-caption-<UUID>.png". Nothing when
    // the file is not a regular file, holds more than kMaxDrawingBytes (it is
    // then not read at all), does not parse, has a degenerate size, or
    // rendering, encoding or writing fails.
    [[nodiscard]] static std::optional<TemporaryFile> rasterizeSVG(const std::filesystem::path& file, int side);

    // The reply cleaned: end markers removed, white space trimmed, one lead
    // phrase ("The image shows " ...) dropped, an unfinished last sentence
    // cut when what comes before it is long enough.
    [[nodiscard]] static std::string tidy(std::string_view reply);

private:
    std::optional<Caption> captionLocked(const std::filesystem::path& file, std::optional<std::int64_t> page);

    // Constant after construction.
    const std::string modelID_;
    const CaptionModelLoader loader_;
    std::atomic<bool> localOnly_{false};  // relaxed: read once per load, no other data hangs on it
    // Set (release) after model_ under mutex_, so a true isLoaded() sees the model.
    std::atomic<bool> loaded_{false};

    std::mutex mutex_;
    // State below is protected by mutex_.
    std::shared_ptr<CaptionModel> model_;
};

}  // namespace quarn
