#include "QuarnKit/Support/Language/TextFold.hpp"

#include <algorithm>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace quarn::TextFold {
namespace {

// Combining marks that are diacritics of Latin, Greek and Cyrillic letters.
bool isDroppedMark(UChar32 c) {
    return (c >= 0x0300 && c <= 0x036F)     // Combining Diacritical Marks
           || (c >= 0x0483 && c <= 0x0489)  // Cyrillic combining marks
           || (c >= 0x1AB0 && c <= 0x1AFF)  // Combining Diacritical Marks Extended
           || (c >= 0x1DC0 && c <= 0x1DFF)  // Combining Diacritical Marks Supplement
           || (c >= 0x20D0 && c <= 0x20FF)  // Combining Diacritical Marks for Symbols
           || (c >= 0xFE20 && c <= 0xFE2F);  // Combining Half Marks
}

bool isWidthForm(UChar32 c) { return c == 0x3000 || (c >= 0xFF00 && c <= 0xFFEF); }

struct Normalizers {
    const icu::Normalizer2* nfkc = nullptr;
    const icu::Normalizer2* nfd = nullptr;
    const icu::Normalizer2* nfc = nullptr;
};

const Normalizers& normalizers() {
    static const Normalizers n = [] {
        UErrorCode status = U_ZERO_ERROR;
        Normalizers out;
        out.nfkc = icu::Normalizer2::getNFKCInstance(status);
        out.nfd = icu::Normalizer2::getNFDInstance(status);
        out.nfc = icu::Normalizer2::getNFCInstance(status);
        return out;
    }();
    return n;
}

// Maps the full-width and half-width forms to their ordinary (NFKC) forms and
// leaves every other character as it is: NFKC of the whole text would also
// rewrite ligatures, superscripts and fractions.
icu::UnicodeString widthFolded(const icu::UnicodeString& s) {
    bool any = false;
    for (int32_t i = 0; i < s.length() && !any; ++i) any = isWidthForm(s.charAt(i));
    if (!any) return s;
    icu::UnicodeString out;
    UErrorCode status = U_ZERO_ERROR;
    for (int32_t i = 0; i < s.length();) {
        UChar32 c = s.char32At(i);
        int32_t next = s.moveIndex32(i, 1);
        if (isWidthForm(c) && normalizers().nfkc != nullptr) {
            out.append(normalizers().nfkc->normalize(s.tempSubStringBetween(i, next), status));
        } else {
            out.append(c);
        }
        i = next;
    }
    return out;
}

// `s` without its dropped marks, copied a stretch between two of them at a
// time. Every dropped mark is one UTF-16 unit, and no surrogate is one.
icu::UnicodeString withoutDroppedMarks(const icu::UnicodeString& s) {
    icu::UnicodeString kept;
    int32_t stretch = 0;  // where the stretch being kept starts
    for (int32_t i = 0; i < s.length(); ++i) {
        if (!isDroppedMark(s.charAt(i))) continue;
        kept.append(s, stretch, i - stretch);
        stretch = i + 1;
    }
    if (stretch == 0) return s;
    kept.append(s, stretch, s.length() - stretch);
    return kept;
}

void foldRun(std::string_view run, std::string& out) {
    const Normalizers& n = normalizers();
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(run.data(), static_cast<int32_t>(run.size())));
    if (n.nfd == nullptr || n.nfc == nullptr) {
        s.foldCase();
        s.toUTF8String(out);
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString decomposed = n.nfd->normalize(widthFolded(s), status);
    icu::UnicodeString kept = withoutDroppedMarks(decomposed);
    kept.foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString composed = n.nfc->normalize(kept, status);
    if (U_FAILURE(status)) composed = kept;
    composed.toUTF8String(out);
}

char asciiFolded(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool isASCIIByte(char ch) { return static_cast<unsigned char>(ch) < 0x80; }

// ASCII stretches shorter than this stay inside the surrounding non-ASCII run,
// so that mixed text is not cut into one ICU call per word.
constexpr std::size_t kMinASCIIGap = 64;

}  // namespace

std::string fold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // The ASCII bytes before another ASCII byte (or the end), at once.
        std::size_t ascii = i;
        while (ascii < text.size() && isASCIIByte(text[ascii])) ++ascii;
        if (ascii < text.size() && ascii > i) --ascii;
        if (ascii > i) {
            const std::size_t at = out.size();
            out.resize(at + (ascii - i));
            std::transform(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(ascii),
                           out.begin() + static_cast<std::ptrdiff_t>(at), asciiFolded);
            i = ascii;
            continue;
        }
        // A run starts at the ASCII character before a non-ASCII byte (it may be
        // the base of a combining mark) and ends before a long ASCII stretch.
        std::size_t start = i, end = i, asciiRun = 0;
        for (; end < text.size(); ++end) {
            if (!isASCIIByte(text[end])) {
                asciiRun = 0;
            } else if (++asciiRun > kMinASCIIGap) {
                break;
            }
        }
        // Cut before the long stretch: a non-ASCII character never composes
        // with a following ASCII one.
        if (asciiRun > kMinASCIIGap) end = end + 1 - asciiRun;
        foldRun(text.substr(start, end - start), out);
        i = end;
    }
    return out;
}

}  // namespace quarn::TextFold
