/*
 * Classifies single characters by their Unicode script property as ICU reports it. uses() decides
 * membership, and mayCutBetween() builds on it through cutsAnywhere(), which takes Hangul out
 * again.
 */
#include "QuarnKit/Support/Language/SpacelessScripts.hpp"

#include <unicode/uscript.h>

#include "QuarnKit/Support/Text.hpp"

namespace quarn::SpacelessScripts {
namespace {

constexpr UScriptCode kScripts[] = {USCRIPT_HAN,   USCRIPT_HIRAGANA, USCRIPT_KATAKANA, USCRIPT_HANGUL, USCRIPT_THAI,
                                    USCRIPT_LAO,   USCRIPT_KHMER,    USCRIPT_MYANMAR,  USCRIPT_TIBETAN};
constexpr char32_t kFirstCandidate = 0x0E00;  // Thai; nothing below is used by these scripts

bool isOne(UScriptCode script) {
    for (UScriptCode s : kScripts) {
        if (s == script) return true;
    }
    return false;
}

// Written without spaces and cut anywhere between characters.
bool cutsAnywhere(char32_t c) {
    UErrorCode error = U_ZERO_ERROR;
    // uses() comes first and has made the same lookup successfully by the time the script is
    // compared, so `error` needs no check here.
    return uses(c) && uscript_getScript(static_cast<UChar32>(c), &error) != USCRIPT_HANGUL;
}

}  // namespace

bool uses(char32_t c) {
    if (c < kFirstCandidate) return false;
    UErrorCode error = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &error);
    if (U_FAILURE(error)) return false;
    if (isOne(script)) return true;
    // Shared characters carry the script Common or Inherited, so their script extensions decide: ー
    // is Common, but its extensions name Hiragana and Katakana.
    if (script != USCRIPT_COMMON && script != USCRIPT_INHERITED) return false;
    for (UScriptCode s : kScripts) {
        if (uscript_hasScript(static_cast<UChar32>(c), s)) return true;
    }
    return false;
}

bool mayCutBetween(char32_t before, char32_t after) {
    return Text::isWhitespaceOrNewline(before) || Text::isWhitespaceOrNewline(after) || cutsAnywhere(before) ||
           cutsAnywhere(after);
}

}  // namespace quarn::SpacelessScripts
