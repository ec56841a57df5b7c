// The raster-image reader: text recognition and scene labels of one picture.
#include <future>
#include <system_error>

#include "Platform/Imaging/ImageDecoder.hpp"
#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Extract/ImageAnalysis.hpp"
#include "Platform/Files/FileReader.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::Extractor {
namespace {

// Larger image files are not read at all (the indexer's own file-size limit
// is far lower; this bounds direct callers).
constexpr std::size_t kMaxImageFileBytes = 256u << 20;

}  // namespace

const std::vector<std::string>& ocrLanguages() {
    static const std::vector<std::string> languages = TextRecognition::supportedRecognitionLanguages();
    return languages;
}

std::string ocrText(const std::filesystem::path& path) {
    auto bytes = FileReader::read(path, kMaxImageFileBytes, FileReader::OverLimit::Refuse);
    if (!bytes) return {};
    auto bitmap = ImageDecoder::decode(*bytes, kMaxRecognitionPixels);
    bytes.reset();
    if (!bitmap) return {};
    return recognizedText(*bitmap);
}

std::vector<std::string> sceneLabels(const std::filesystem::path& path, float minConfidence, int limit) {
    try {
        return rank(ImageClassification::forThisThread().perform(path), minConfidence, limit);
    } catch (const ImageClassificationError&) {
        return {};
    }
}

std::vector<std::string> sceneLabels(const Bitmap& bitmap, float minConfidence, int limit) {
    if (bitmap.width < 1 || bitmap.height < 1) return {};
    try {
        return rank(ImageClassification::forThisThread().perform(bitmap), minConfidence, limit);
    } catch (const ImageClassificationError&) {
        return {};
    }
}

Extraction image(const std::filesystem::path& path) {
    // Classification runs beside recognition; recognition stays on the calling
    // thread, whose engine is kept warm between images. Without a thread to
    // spare, classification runs after recognition instead.
    auto classify = [&path] { return sceneLabels(path, kMinLabelConfidence, kMaxLabels); };
    std::future<std::vector<std::string>> labels;
    try {
        labels = std::async(std::launch::async, classify);
    } catch (const std::system_error&) {
        labels = std::async(std::launch::deferred, classify);
    }
    Extraction result;
    result.text = ocrText(path);
    result.ocrChars = static_cast<int>(Text::graphemeCount(Text::trimmedView(result.text)));
    result.usedOCR = true;
    result.isImage = true;
    result.sceneLabels = labels.get();
    return result;
}

}  // namespace quarn::Extractor
