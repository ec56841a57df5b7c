// NLScript: the writing systems the per-script contextual embedding models are
// keyed by. The core stores these values and hands them to the embedder only.
#pragma once

namespace quarn {

enum class NLScript {
    Latin, Cyrillic, Greek, Arabic, Hebrew, Armenian, Georgian, Devanagari, Bengali,
    Gurmukhi, Gujarati, Oriya, Tamil, Telugu, Kannada, Malayalam, Sinhala, Thai, Lao,
    Tibetan, Myanmar, Khmer, Mongolian, Ethiopic, Cherokee, CanadianAboriginalSyllabics,
    SimplifiedChinese, TraditionalChinese, Japanese, Korean,
};

}  // namespace quarn
