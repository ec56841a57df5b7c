#include "Platform/TextRecognition/TesseractRecognizer.hpp"

#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <cstdlib>

namespace quarn {
namespace {

constexpr const char* kDebianDataPath = "/usr/share/tesseract-ocr/5/tessdata";

// Tesseract's LSTM runs its gates in OpenMP parallel regions of four threads.
// libgomp reads OMP_THREAD_LIMIT only while it loads, before any of our code
// runs, so the same limit is set through the runtime instead: with no active
// levels allowed, every parallel region of this thread runs on the thread
// itself. Looked up at run time because libgomp is Tesseract's dependency,
// not ours, and may be absent from a build without OpenMP.
void holdOpenMPToOneThread() {
    using SetLevels = void (*)(int);
    static const auto setLevels =
        reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (setLevels) setLevels(0);
}

std::string joined(const std::vector<std::string>& languages) {
    std::string out;
    for (const auto& language : languages) {
        if (!out.empty()) out += '+';
        out += language;
    }
    return out;
}

std::string trimmedLine(const char* utf8) {
    std::string line(utf8 ? utf8 : "");
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return line;
}

}  // namespace

TesseractRecognizer::TesseractRecognizer() = default;
TesseractRecognizer::~TesseractRecognizer() {
    if (api_) api_->End();
}

std::string TesseractRecognizer::dataPath() {
    const char* prefix = std::getenv("TESSDATA_PREFIX");
    return prefix && *prefix ? prefix : kDebianDataPath;
}

void TesseractRecognizer::startFor(const std::string& languages) {
    if (api_ && languages == languages_) return;
    api_.reset();
    languages_.clear();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    std::string path = dataPath();
    if (api->Init(path.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
        throw TextRecognitionError("text recognition: cannot start Tesseract for " + languages + " in " + path);
    }
    api->SetVariable("debug_file", "/dev/null");
    api->SetPageSegMode(tesseract::PSM_AUTO);
    api_ = std::move(api);
    languages_ = languages;
}

std::vector<TextObservation> TesseractRecognizer::perform(const TextRecognitionRequest& request,
                                                          const Bitmap& bitmap) {
    if (request.recognitionLanguages.empty()) throw TextRecognitionError("text recognition: no languages");
    if (bitmap.width < 1 || bitmap.height < 1) throw TextRecognitionError("text recognition: empty bitmap");
    holdOpenMPToOneThread();
    startFor(joined(request.recognitionLanguages));
    api_->SetImage(bitmap.rgba.data(), bitmap.width, bitmap.height, 4, static_cast<int>(bitmap.bytesPerRow()));
    if (api_->Recognize(nullptr) != 0) {
        api_->Clear();
        throw TextRecognitionError("text recognition: Tesseract failed on a " + std::to_string(bitmap.width) +
                                   "x" + std::to_string(bitmap.height) + " bitmap");
    }
    std::vector<TextObservation> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
    if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            std::string line = trimmedLine(text.get());
            if (!line.empty()) lines.push_back({{std::move(line)}});
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api_->Clear();
    return lines;
}

}  // namespace quarn
