/*
 * Turns a picture, a drawing or one page of a PDF into a short caption by way of a vision-language
 * model. The model must be loaded first; until then a caption request gives nothing. PDF pages and
 * SVG drawings are rendered at a bounded size to a temporary PNG, while other files go to the
 * model as they are, and the reply is then cleaned up. One mutex covers both loading and
 * captioning, so the model handles one request at a time. A failed load throws, whereas a failure
 * while captioning gives an empty result.
 */
#include "QuarnML/Captioner.hpp"

#include <array>
#include <chrono>
#include <cmath>

#include "Platform/Imaging/PngEncoder.hpp"
#include "Platform/Imaging/SvgImage.hpp"
#include "Platform/Pdf/PdfDocument.hpp"
#include "Platform/Files/FileReader.hpp"
#include "QuarnKit/Support/Text.hpp"
#include "QuarnML/MLXMemory.hpp"
#include "QuarnML/VisionLanguageCaptionModel.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// The most bytes of a PDF file that are read to render one of its pages.
constexpr std::size_t kMaxPdfFileBytes = 256u << 20;

// Phrases a reply often opens with, tried in this order; at most one goes.
constexpr std::array<std::string_view, 19> kLeadPhrases{
    "the image features ", "this image features ", "the image shows ",         "this image shows ",
    "the image is ",       "this image is ",       "the image consists of ",   "this image consists of ",
    "the image depicts ",  "this image depicts ",  "the image displays ",      "this image displays ",
    "the image contains ", "this image contains ", "the image appears to be ", "this image appears to be ",
    "in the image, ",      "in this image, ",      "the picture shows ",
};

// Removed wherever they stand in a reply, not just at its end.
constexpr std::array<std::string_view, 3> kEndMarkers{"<end_of_utterance>", "<|im_end|>", "<eos>"};

// An unfinished last sentence is cut only when what stays is longer than this.
constexpr std::size_t kMinKeptCharacters = 40;

// The marker must not be empty: an empty one is found again at the same offset and the loop would
// never end.
void removeAll(std::string& text, std::string_view marker) {
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
        text.erase(at, marker.size());
}

// The phrase must already be lower case. Folding only A to Z keeps byte lengths equal, so tidy can
// erase exactly phrase.size() bytes after a match.
bool startsWithIgnoringASCIICase(std::string_view text, std::string_view lowerPhrase) {
    if (text.size() < lowerPhrase.size()) return false;
    for (std::size_t i = 0; i < lowerPhrase.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != lowerPhrase[i]) return false;
    }
    return true;
}

// The picture's target size: its longer side `side`, each side rounded and at
// least 1; nothing for a size that is not finite or below 1.
std::optional<std::pair<int, int>> targetSize(double width, double height, int side) {
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1) return std::nullopt;
    // For side 1000, a 612 by 792 page is scaled by about 1.263 to 773 by 1000. A 5000 by 1 strip
    // would round to a height of 0, which the lower bound lifts to 1.
    const double scale = side / std::max(width, height);
    auto scaled = [scale](double length) { return std::max(1, static_cast<int>(std::lround(length * scale))); };
    return std::pair{scaled(width), scaled(height)};
}

std::optional<TemporaryFile> writePng(const std::optional<Bitmap>& bitmap, std::string_view prefix) {
    if (!bitmap) return std::nullopt;
    const auto png = PngEncoder::encode(*bitmap);
    if (!png) return std::nullopt;
    return TemporaryFile::write(prefix, ".png", *png);
}

// Decided by the file name alone; lower-casing lets ".SVG" count too.
bool isDrawing(const fs::path& file) { return Text::lowercased(file.extension().string()) == ".svg"; }

}  // namespace

Captioner::Captioner(std::string modelID) : Captioner(std::move(modelID), VisionLanguageCaptionModel::load) {}

Captioner::Captioner(std::string modelID, CaptionModelLoader loader)
    : modelID_(std::move(modelID)), loader_(std::move(loader)) {}

void Captioner::load(const ProgressHandler& progress) {
    // Held during the whole load, so a second caller waits and then finds the model in place
    // instead of loading it twice.
    std::lock_guard lock(mutex_);
    if (model_) return;
    MLXMemory::boundForBackgroundUse();
    std::shared_ptr<CaptionModel> model;
    try {
        model = loader_(modelID_, localOnly_.load(std::memory_order_relaxed), progress);
    } catch (const std::exception& failure) {
        throw Failure::modelUnavailable(failure.what());
    }
    // A loader may return null without throwing; stopping here keeps loaded_ false and model_
    // empty, so a later call tries again.
    if (!model) throw Failure::modelUnavailable("the loader gave no model");
    model_ = std::move(model);
    // Set last, so a thread that reads true with acquire ordering also sees the finished load.
    loaded_.store(true, std::memory_order_release);
}

std::optional<Captioner::Caption> Captioner::caption(const fs::path& file, std::optional<std::int64_t> page) {
    std::lock_guard lock(mutex_);
    if (!model_) return std::nullopt;
    try {
        return captionLocked(file, page);
    } catch (const std::exception&) {
        return std::nullopt;  // rendering ran out of memory, say: no caption, as for any other failure
    }
}

std::optional<Captioner::Caption> Captioner::captionLocked(const fs::path& file, std::optional<std::int64_t> page) {
    // The clock starts before rendering, so the reported latency includes making the PNG as well
    // as the model's reply.
    const auto started = std::chrono::steady_clock::now();
    // Owns the rendered picture, if one is made; its file goes when this scope ends.
    std::optional<TemporaryFile> rendered;
    // A page number takes precedence over the extension: the file is then read as a PDF whatever
    // its name.
    if (page) {
        rendered = rasterizePDFPage(file, *page, kPageSide);
        if (!rendered) return std::nullopt;
    } else if (isDrawing(file)) {
        rendered = rasterizeSVG(file, kDrawingSide);
        if (!rendered) return std::nullopt;
    }
    // Greedy decoding (the runtime's only mode: temperature 0, no sampling, no
    // penalties), an unbounded key-value cache without quantisation, no seed.
    const GenerationParameters parameters{.maxTokens = kMaxNewTokens, .prefillStep = kPrefillStep};
    std::string reply;
    try {
        reply = model_->respond(rendered ? rendered->path() : file, std::string(prompt), parameters);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::string text = tidy(reply);
    // A reply made up only of markers, white space or a lead phrase is empty after tidying and
    // counts as no caption.
    if (text.empty()) return std::nullopt;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return Caption{std::move(text), static_cast<std::int64_t>(elapsed.count())};
}

std::optional<TemporaryFile> Captioner::rasterizePDFPage(const fs::path& file, std::int64_t page, int side) {
    auto bytes = FileReader::read(file, kMaxPdfFileBytes, FileReader::OverLimit::Refuse);
    if (!bytes) return std::nullopt;
    const auto document = PdfDocument::load(std::move(*bytes));
    // Pages count from 0. The range is checked on the 64-bit value before the cast to int below,
    // so a huge number cannot wrap round to a valid page.
    if (!document || page < 0 || page >= document->pageCount()) return std::nullopt;
    const auto pdfPage = document->page(static_cast<int>(page));
    if (!pdfPage) return std::nullopt;
    const PdfSize box = pdfPage->mediaBoxSize();
    const auto size = targetSize(box.width, box.height, side);
    if (!size) return std::nullopt;
    return writePng(pdfPage->render(size->first, size->second), "quarn-page-");
}

std::optional<TemporaryFile> Captioner::rasterizeSVG(const fs::path& file, int side) {
    // Refuse mode checks the file's size before reading any of it.
    const auto bytes = FileReader::read(file, kMaxDrawingBytes, FileReader::OverLimit::Refuse);
    if (!bytes) return std::nullopt;
    const auto drawing = SvgImage::load(*bytes);
    if (!drawing) return std::nullopt;
    const auto size = targetSize(drawing->width(), drawing->height(), side);
    if (!size) return std::nullopt;
    return writePng(drawing->render(size->first, size->second), "quarn-caption-");
}

std::string Captioner::tidy(std::string_view reply) {
    std::string text(reply);
    // Markers go before trimming, since one at the end would hide both trailing white space and
    // the final full stop tested below.
    for (std::string_view marker : kEndMarkers) removeAll(text, marker);
    text = Text::trimmed(text);
    for (std::string_view phrase : kLeadPhrases) {
        if (startsWithIgnoringASCIICase(text, phrase)) {
            text.erase(0, phrase.size());
            break;
        }
    }
    // A reply without a final full stop is cut back to its last one, if enough remains. With a
    // first sentence of 44 characters, a trailing "Two peo" is dropped; with one of 38, the text
    // stays whole, fragment included. A reply with no full stop at all is also kept.
    if (!text.ends_with('.')) {
        const std::size_t stop = text.rfind('.');
        if (stop != std::string::npos &&
            Text::graphemeCount(std::string_view(text).substr(0, stop + 1)) > kMinKeptCharacters)
            text.resize(stop + 1);
    }
    return Text::trimmed(text);
}

}  // namespace quarn
