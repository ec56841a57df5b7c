// LanguageRecognizer: identifies the language of a text (CLD2 behind it).
//
// Codes are BCP 47 language codes as the recogniser knows them ("en", "de",
// "zh", "zh-Hant"); "und" means undetermined. CLD2's legacy codes are mapped to
// current ones (iw -> he, jw -> jv) and its "un" to "und".
//
// Thread safety: a recogniser is used by one call at a time; makeLanguageRecognizer
// is cheap, so each call makes its own.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn {

class LanguageRecognizer {
public:
    virtual ~LanguageRecognizer() = default;

    // The dominant language of `text`, or "und".
    // Requires: `text` is valid UTF-8 that ends on a character boundary.
    virtual std::string dominantLanguage(std::string_view text) = 0;

    // Up to `maxCount` hypotheses (code, probability from 0 to 1), most probable
    // first; empty when nothing was recognised.
    // Requires: as dominantLanguage.
    virtual std::vector<std::pair<std::string, double>> hypotheses(std::string_view text,
                                                                   int maxCount) = 0;
};

// The system recogniser (CLD2).
std::unique_ptr<LanguageRecognizer> makeLanguageRecognizer();

}  // namespace quarn
