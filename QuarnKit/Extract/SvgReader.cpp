// The SVG reader: the drawing's own words and the scene labels of a
// rendering. No text recognition is run on drawings.
#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Extract/ImageAnalysis.hpp"
#include "QuarnKit/Extract/XMLText.hpp"
#include "Platform/Files/FileReader.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::Extractor {
namespace {

constexpr std::size_t kMaxSvgBytes = 7'999'999;  // 8,000,000 bytes and more are not parsed
constexpr double kRenderSide = 320;

}  // namespace

Extraction svg(const std::filesystem::path& path) {
    Extraction result;
    result.isImage = true;
    auto bytes = FileReader::read(path, kMaxSvgBytes, FileReader::OverLimit::Refuse);
    if (!bytes) return result;
    static const XMLText::Names elements{"title", "desc", "text", "tspan"};
    static const XMLText::Names breakOn{"text"};
    result.text = Text::trimmed(XMLText::collect(*bytes, elements, breakOn));
    if (auto bitmap = rasterize(*bytes, kRenderSide)) {
        result.sceneLabels = sceneLabels(*bitmap, kMinLabelConfidence, kMaxLabels);
    }
    return result;
}

}  // namespace quarn::Extractor
