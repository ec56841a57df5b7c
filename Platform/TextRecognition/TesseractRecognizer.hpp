// TesseractRecognizer: the system text recogniser, Tesseract 5 (LSTM engine)
// over Leptonica.
//
// Lines come from Tesseract's result iterator at text-line level, each with
// one candidate; empty lines are skipped. The engine (LSTM models) is started
// for a request's language list when that list differs from the last one,
// which costs about a second; OpenMP parallel regions run on one thread (the
// indexer's workers are the parallelism) and Tesseract's debug output is
// discarded.
//
// Thread safety: one object per thread (see TextRecognizer).
#pragma once

#include <memory>
#include <string>

#include "Platform/TextRecognition/TextRecognizer.hpp"

namespace tesseract {
class TessBaseAPI;
}

namespace quarn {

class TesseractRecognizer final : public TextRecognizer {
public:
    TesseractRecognizer();
    ~TesseractRecognizer() override;

    std::vector<TextObservation> perform(const TextRecognitionRequest& request, const Bitmap& bitmap) override;

    // The folder that holds the installed language data.
    static std::string dataPath();

private:
    void startFor(const std::string& languages);

    std::unique_ptr<tesseract::TessBaseAPI> api_;
    std::string languages_;  // what api_ was started for; empty before the first start
};

}  // namespace quarn
