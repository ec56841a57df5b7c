// The PDF reader: every page's text layer, and recognition or classification
// of the pages that carry (almost) no text.
#include <chrono>
#include <cmath>
#include <unordered_set>

#include "Platform/Pdf/PdfDocument.hpp"
#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Extract/ImageAnalysis.hpp"
#include "QuarnKit/Extract/TextBudget.hpp"
#include "Platform/Files/FileReader.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::Extractor {
namespace {

constexpr std::size_t kMaxPdfFileBytes = 256u << 20;
constexpr std::size_t kLowTextCharacters = 40;  // a page with fewer is rendered
constexpr double kRenderScale = 2;
constexpr double kMaxRenderSide = 10'000;  // exclusive, after scaling

std::size_t trimmedCount(std::string_view text) { return Text::graphemeCount(Text::trimmedView(text)); }

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The end of a document's time budget.
class Deadline {
public:
    explicit Deadline(const ExtractLimits& limits)
        : clock_(limits.clock ? limits.clock : steadySeconds), end_(clock_() + limits.pdfSeconds) {}

    bool passed() const { return clock_() > end_; }

private:
    const std::function<double()> clock_;
    const double end_;
};

// The page rendered at twice its media box, or nothing when the doubled size
// is out of bounds or rendering fails. A page beyond kMaxRecognitionPixels is
// drawn proportionally smaller, so no page bitmap grows past that.
std::optional<Bitmap> renderForRecognition(const PdfPage& page) {
    PdfSize box = page.mediaBoxSize();
    double width = box.width * kRenderScale, height = box.height * kRenderScale;
    if (!(width > 1 && width < kMaxRenderSide && height > 1 && height < kMaxRenderSide)) return std::nullopt;
    double shrink = std::min(1.0, std::sqrt(static_cast<double>(kMaxRecognitionPixels) / (width * height)));
    int pixelsWide = std::max(1, static_cast<int>(std::lround(width * shrink)));
    int pixelsHigh = std::max(1, static_cast<int>(std::lround(height * shrink)));
    return page.render(pixelsWide, pixelsHigh);
}

// The state of one recognition walk over the low-text pages.
class RecognitionWalk {
public:
    explicit RecognitionWalk(int maxOCRPages) : maxOCRPages_(maxOCRPages) {}

    bool shouldContinue() const {
        return counted_ < maxOCRPages_ && static_cast<long long>(tries_) < 4LL * maxOCRPages_;
    }

    void visit(const PdfDocument& document, int index) {
        auto page = document.page(index);
        if (!page) return;  // not a try
        ++tries_;
        auto bitmap = renderForRecognition(*page);
        page.reset();
        if (!bitmap) return;
        usedOCR_ = true;
        std::string text = recognizedText(*bitmap);
        recognized_ += text;
        recognized_ += '\n';
        std::size_t characters = trimmedCount(text);
        if (characters >= kLowTextCharacters) {
            ++counted_;
            return;
        }
        bool anyNew = takeLabels(sceneLabels(*bitmap, kMinLabelConfidence, kMaxLabels), index);
        if (anyNew || characters >= 1) ++counted_;
    }

    void finish(Extraction& result) {
        result.text += '\n';
        result.text += recognized_;
        result.ocrChars = static_cast<int>(trimmedCount(recognized_));
        result.usedOCR = usedOCR_;
        result.sceneLabels = std::move(labels_);
        result.imageOnlyPages = std::move(imageOnlyPages_);
    }

private:
    // Adds the labels not seen before; returns whether there was one.
    bool takeLabels(const std::vector<std::string>& labels, int index) {
        bool anyNew = false;
        for (const auto& label : labels) {
            if (seen_.insert(label).second) {
                labels_.push_back(label);
                anyNew = true;
            }
        }
        if (!labels.empty()) imageOnlyPages_.push_back(index);
        return anyNew;
    }

    const int maxOCRPages_;
    int counted_ = 0;
    int tries_ = 0;
    bool usedOCR_ = false;
    std::string recognized_;
    std::unordered_set<std::string> seen_;
    std::vector<std::string> labels_;
    std::vector<int> imageOnlyPages_;
};

}  // namespace

Extraction pdf(const std::filesystem::path& path, int maxOCRPages, const ExtractLimits& limits) {
    const Deadline deadline(limits);
    auto bytes = FileReader::read(path, kMaxPdfFileBytes, FileReader::OverLimit::Refuse);
    if (!bytes) return {};
    auto document = PdfDocument::load(std::move(*bytes));
    if (!document) return {};

    Extraction result;
    result.pages = document->pageCount();
    TextBudget pageText(limits.textBytes);
    std::vector<int> lowTextPages;
    // Page by page, so that each bound is checked before Poppler parses the
    // next page. A page whose content is too large for Poppler to read in
    // bounded time is skipped: an empty line, and never rendered.
    for (int i = 0; i < result.pages; ++i) {
        if (pageText.full() || deadline.passed()) break;
        if (!document->contentFits(i, limits.pdfPageContentBytes)) {
            pageText.append("\n");
            continue;
        }
        auto page = document->page(i);
        std::string text = page ? page->text() : std::string();
        pageText.append(text);
        pageText.append("\n");
        if (trimmedCount(text) < kLowTextCharacters) lowTextPages.push_back(i);
    }
    result.text = std::move(pageText).take();
    if (lowTextPages.empty()) return result;

    RecognitionWalk walk(maxOCRPages);
    for (int index : lowTextPages) {
        if (!walk.shouldContinue() || deadline.passed()) break;
        walk.visit(*document, index);
    }
    walk.finish(result);
    return result;
}

}  // namespace quarn::Extractor
