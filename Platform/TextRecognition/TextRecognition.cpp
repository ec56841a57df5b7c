/*
 * Keeps one process-wide source of per-thread recognisers, which makes TesseractRecognizer objects
 * until another factory is installed, and lists languages from the data files in that recogniser's
 * folder.
 */
#include "Platform/TextRecognition/TextRecognizer.hpp"

#include <algorithm>
#include <filesystem>

#include "Platform/Linux/PerThreadEngine.hpp"
#include "Platform/TextRecognition/TesseractRecognizer.hpp"

namespace quarn {

std::vector<std::string> TextObservation::topCandidates(std::size_t count) const {
    // Clamped: asking for 5 of 2 candidates gives both.
    return {candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(std::min(count, candidates.size()))};
}

namespace TextRecognition {
namespace {

PerThreadEngine<TextRecognizer>& engines() {
    static PerThreadEngine<TextRecognizer> instance([] { return std::make_unique<TesseractRecognizer>(); });
    return instance;
}

}  // namespace

std::vector<std::string> supportedRecognitionLanguages() {
    constexpr std::string_view kSuffix = ".traineddata";
    std::vector<std::string> languages;
    std::error_code error;
    // With `error` passed, a folder that cannot be opened yields no entries, so the list comes
    // back empty instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(TesseractRecognizer::dataPath(), error)) {
        std::string name = entry.path().filename().string();
        // `<=` also drops a file named just ".traineddata", which would leave an empty code.
        if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
        name.resize(name.size() - kSuffix.size());
        if (name != "osd") languages.push_back(std::move(name));
    }
    std::sort(languages.begin(), languages.end(), [](const std::string& a, const std::string& b) {
        // Equal names fall through to `<`, which keeps the order strict.
        if ((a == "eng") != (b == "eng")) return a == "eng";
        return a < b;
    });
    return languages;
}

TextRecognizer& forThisThread() { return engines().forThisThread(); }

Factory replaceFactory(Factory factory) { return engines().replaceFactory(std::move(factory)); }

}  // namespace TextRecognition
}  // namespace quarn
