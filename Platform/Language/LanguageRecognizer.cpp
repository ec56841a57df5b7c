#include "Platform/Language/LanguageRecognizer.hpp"

#include <cld2/public/compact_lang_det.h>

#include <climits>

namespace CLD2 {
// Declared in CLD2's internal lang_script.h, exported by the library.
const char* LanguageCode(Language lang);
}  // namespace CLD2

namespace quarn {
namespace {

std::string normalisedCode(CLD2::Language language) {
    if (language == CLD2::UNKNOWN_LANGUAGE) return "und";
    std::string code = CLD2::LanguageCode(language);
    if (code.empty() || code == "un" || code == "xxx") return "und";
    if (code == "iw") return "he";
    if (code == "jw") return "jv";
    return code;
}

class CLD2Recognizer final : public LanguageRecognizer {
public:
    std::string dominantLanguage(std::string_view text) override {
        Summary s = summarise(text);
        return normalisedCode(s.languages[0]);
    }

    std::vector<std::pair<std::string, double>> hypotheses(std::string_view text,
                                                           int maxCount) override {
        Summary s = summarise(text);
        std::vector<std::pair<std::string, double>> out;
        for (int i = 0; i < 3 && static_cast<int>(out.size()) < maxCount; ++i) {
            if (s.languages[i] == CLD2::UNKNOWN_LANGUAGE || s.percents[i] <= 0) continue;
            // CLD2 gives the share of the text in each language; an unreliable
            // answer (short or mixed text) counts half, so that a hypothesis is
            // only confident when CLD2 itself is.
            double p = s.percents[i] / 100.0 * (s.reliable ? 1.0 : 0.5);
            out.emplace_back(normalisedCode(s.languages[i]), p);
        }
        return out;
    }

private:
    struct Summary {
        CLD2::Language languages[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE,
                                       CLD2::UNKNOWN_LANGUAGE};
        int percents[3] = {0, 0, 0};
        bool reliable = false;
    };

    static Summary summarise(std::string_view text) {
        Summary s;
        if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return s;
        int textBytes = 0;
        CLD2::ExtDetectLanguageSummary(text.data(), static_cast<int>(text.size()), true,
                                       s.languages, s.percents, &textBytes, &s.reliable);
        return s;
    }
};

}  // namespace

std::unique_ptr<LanguageRecognizer> makeLanguageRecognizer() {
    return std::make_unique<CLD2Recognizer>();
}

}  // namespace quarn
