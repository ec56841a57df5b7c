// The dispatch: one reader per file, chosen by the lower-cased extension.
// The first test that holds decides; readers' results are returned as they are,
// their text held to the limit.
#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Extract/IWork.hpp"
#include "QuarnKit/Extract/Lottie.hpp"
#include "QuarnKit/Extract/TextBudget.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/SourceFiles.hpp"

namespace quarn::Extractor {
namespace {

// A Lottie animation, a ".json" document or one inside a ".lottie" archive:
// its authored words; always a picture.
Extraction lottie(const std::filesystem::path& path, std::size_t maxText) {
    Extraction result;
    if (auto json = Lottie::animationJSON(path)) result.text = Lottie::authoredText(*json, maxText);
    result.isImage = true;
    return result;
}

// A Pages, Numbers or Keynote document: its text and slide count, or the
// empty extraction when the reader makes nothing of it.
Extraction iWork(const std::filesystem::path& path) {
    Extraction result;
    if (auto contents = IWork::read(path, kTextLimit)) {
        result.text = std::move(contents->text);
        result.pages = contents->slideCount;
    }
    return result;
}

Extraction dispatch(const std::filesystem::path& path, int maxOCRPages, const ExtractLimits& limits) {
    const std::string ext = PathNames::extension(path.native());
    if (ext == "pdf") return pdf(path, maxOCRPages, limits);
    if (ext == "docx") return docx(path, limits);
    if (ext == "xlsx") return xlsx(path, limits);
    if (ext == "pptx") return pptx(path, limits);
    if (iWorkExtensions().contains(ext)) return iWork(path);
    if (ext == "svg") return svg(path);
    if (ext == "lottie") return lottie(path, limits.textBytes);
    if (ext == "json" && isLottieJSON(path)) return lottie(path, limits.textBytes);
    if (imageExtensions().contains(ext)) return image(path);
    if (plainTextExtensions().contains(ext)) return plain(path, kTextLimit, limits.textBytes);
    if (ext.empty() && SourceFiles::isReadable(PathNames::lastComponent(path.native()))) {
        return plain(path, kTextLimit, limits.textBytes);
    }
    return {};
}

}  // namespace

Extraction extract(const std::filesystem::path& path, int maxOCRPages, const ExtractLimits& limits) {
    Extraction result = dispatch(path, maxOCRPages, limits);
    // The readers stop at the bound themselves; this holds it for every one.
    result.text.resize(utf8PrefixLength(result.text, limits.textBytes));
    return result;
}

}  // namespace quarn::Extractor
