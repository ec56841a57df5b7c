/*
 * Tells the script of a text by counting the code points that fall in fixed ranges, and its
 * language by handing a bounded prefix of it to the platform recogniser. The enum, the range
 * table, the counts and all() share one numbering, so the index found for a character leads
 * straight to its tag. detect() runs tagOf() over the text, picks the largest count, then settles
 * Han and kana by rules of their own. byTag() is built from all(), and nlScript() looks tags up
 * there.
 */
#include "QuarnKit/Support/Language/Script.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "Platform/Language/LanguageRecognizer.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::Script {
namespace {

constexpr std::size_t kDetectLimit = 4000;
constexpr std::size_t kLanguageChars = 1200;
constexpr std::size_t kHypothesisChars = 2000;

// Index of the working tag "Hani" in the detection counts: after the 30 tags
// of all(), so that it loses every tie.
constexpr int kHani = 30;

struct Range {
    char32_t first;
    char32_t last;
    int tag;  // index into all(), or kHani
};

// The enumerators stand in the order of the entries of all(), because detect() uses the winning
// number as an index there: Latn is 0 and Kore 29. No range carries Hans or Hant, but both must
// keep their places, or Jpan and Kore would lead to the wrong entries.
enum TagIndex {
    Latn, Cyrl, Grek, Arab, Hebr, Armn, Geor, Deva, Beng, Guru, Gujr, Orya, Taml, Telu, Knda,
    Mlym, Sinh, Thai, Laoo, Tibt, Mymr, Khmr, Mong, Ethi, Cher, Cans, Hans, Hant, Jpan, Kore,
};

constexpr std::array<Range, 37> kRanges{{
    {0x0041, 0x005A, Latn}, {0x0061, 0x007A, Latn}, {0x00C0, 0x024F, Latn},
    {0x1E00, 0x1EFF, Latn}, {0x0370, 0x03FF, Grek}, {0x1F00, 0x1FFF, Grek},
    {0x0400, 0x052F, Cyrl}, {0x0530, 0x058F, Armn}, {0x0590, 0x05FF, Hebr},
    {0x0600, 0x06FF, Arab}, {0x0750, 0x077F, Arab}, {0xFB50, 0xFDFF, Arab},
    {0x0900, 0x097F, Deva}, {0x0980, 0x09FF, Beng}, {0x0A00, 0x0A7F, Guru},
    {0x0A80, 0x0AFF, Gujr}, {0x0B00, 0x0B7F, Orya}, {0x0B80, 0x0BFF, Taml},
    {0x0C00, 0x0C7F, Telu}, {0x0C80, 0x0CFF, Knda}, {0x0D00, 0x0D7F, Mlym},
    {0x0D80, 0x0DFF, Sinh}, {0x0E00, 0x0E7F, Thai}, {0x0E80, 0x0EFF, Laoo},
    {0x0F00, 0x0FFF, Tibt}, {0x1000, 0x109F, Mymr}, {0x10A0, 0x10FF, Geor},
    {0x1200, 0x137F, Ethi}, {0x13A0, 0x13FF, Cher}, {0x1400, 0x167F, Cans},
    {0x1780, 0x17FF, Khmr}, {0x1800, 0x18AF, Mong}, {0x3040, 0x30FF, Jpan},
    {0xAC00, 0xD7AF, Kore}, {0x1100, 0x11FF, Kore}, {0x4E00, 0x9FFF, kHani},
    {0x3400, 0x4DBF, kHani},
}};

// ASCII is settled before the table is scanned: letters are Latn, while digits, spaces and
// punctuation give -1. The ranges do not overlap, so their order cannot change the result.
int tagOf(char32_t c) {
    if (c < 0x41) return -1;
    if (c <= 0x5A || (c >= 0x61 && c <= 0x7A)) return Latn;
    if (c < 0x80) return -1;
    for (const Range& r : kRanges) {
        if (c >= r.first && c <= r.last) return r.tag;
    }
    return -1;
}

// "zh-Hant" -> "zh"; a code without a non-empty piece comes back unchanged.
std::string bareCode(const std::string& code) {
    std::size_t start = code.find_first_not_of('-');
    if (start == std::string::npos) return code;
    // Leading hyphens are skipped: in "-en-US" the piece starts at 1 and the next hyphen is at 3,
    // which gives "en". With no later hyphen, npos minus start is a huge count, and substr stops
    // at the end of the code.
    return code.substr(start, code.find('-', start) - start);
}

// Only valid UTF-8 cut at a character boundary may reach the recogniser (CLD2
// reads out of bounds otherwise). Characters are rarely longer than 64 bytes, so
// that many bytes a character bound the work on huge texts.
std::string recognizerInput(std::string_view text, std::size_t characters) {
    // For 1200 characters the limit is 76800 bytes. When the byte at the cut continues a character
    // (10xxxxxx), the loop steps back to that character's first byte, so the character is left out
    // whole.
    std::size_t cut = std::min(text.size(), characters * 64);
    while (cut < text.size() && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::string valid = Text::decodeLossy(text.substr(0, cut));
    valid.resize(Text::graphemePrefixLength(valid, characters));
    return valid;
}

}  // namespace

const std::vector<Entry>& all() {
    static const std::vector<Entry> entries{
        {"Latn", NLScript::Latin}, {"Cyrl", NLScript::Cyrillic}, {"Grek", NLScript::Greek},
        {"Arab", NLScript::Arabic}, {"Hebr", NLScript::Hebrew}, {"Armn", NLScript::Armenian},
        {"Geor", NLScript::Georgian}, {"Deva", NLScript::Devanagari}, {"Beng", NLScript::Bengali},
        {"Guru", NLScript::Gurmukhi}, {"Gujr", NLScript::Gujarati}, {"Orya", NLScript::Oriya},
        {"Taml", NLScript::Tamil}, {"Telu", NLScript::Telugu}, {"Knda", NLScript::Kannada},
        {"Mlym", NLScript::Malayalam}, {"Sinh", NLScript::Sinhala}, {"Thai", NLScript::Thai},
        {"Laoo", NLScript::Lao}, {"Tibt", NLScript::Tibetan}, {"Mymr", NLScript::Myanmar},
        {"Khmr", NLScript::Khmer}, {"Mong", NLScript::Mongolian}, {"Ethi", NLScript::Ethiopic},
        {"Cher", NLScript::Cherokee}, {"Cans", NLScript::CanadianAboriginalSyllabics},
        {"Hans", NLScript::SimplifiedChinese}, {"Hant", NLScript::TraditionalChinese},
        {"Jpan", NLScript::Japanese}, {"Kore", NLScript::Korean},
    };
    return entries;
}

const std::unordered_map<std::string, NLScript>& byTag() {
    static const std::unordered_map<std::string, NLScript> map = [] {
        std::unordered_map<std::string, NLScript> m;
        for (const Entry& e : all()) m.emplace(e.tag, e.script);
        return m;
    }();
    return map;
}

const std::unordered_set<std::string>& spaceless() {
    static const std::unordered_set<std::string> set{"Hans", "Hant", "Jpan", "Kore", "Thai",
                                                     "Laoo", "Khmr", "Mymr", "Tibt"};
    return set;
}

std::string detect(std::string_view text) {
    std::array<std::size_t, kHani + 1> counts{};
    std::size_t pos = 0;
    for (std::size_t seen = 0; seen < kDetectLimit && pos < text.size(); ++seen) {
        int tag = tagOf(Text::decodeNext(text, pos));
        // Code points without a tag still use up the limit: 4000 spaces in front of a Cyrillic
        // text yield "Latn".
        if (tag >= 0) ++counts[static_cast<std::size_t>(tag)];
    }
    int winner = -1;
    for (int i = 0; i <= kHani; ++i) {
        if (counts[i] > 0 && (winner < 0 || counts[i] > counts[winner])) winner = i;
    }
    if (winner < 0) return "Latn";
    // Han characters serve both Chinese and Japanese, so one kana among 40 Han is enough for
    // "Jpan".
    if (winner == kHani) return counts[Jpan] > 0 ? "Jpan" : "Hans";
    // Kana together with Han decides for Japanese even when another script has the largest count:
    // 50 Latin letters, 3 Han and 2 kana give "Jpan".
    if (counts[Jpan] > 0 && counts[kHani] > 0) return "Jpan";
    return all()[static_cast<std::size_t>(winner)].tag;
}

bool isSpaceless(std::string_view tag) { return spaceless().count(std::string(tag)) > 0; }

std::optional<NLScript> nlScript(std::string_view tag) {
    auto it = byTag().find(std::string(tag));
    if (it == byTag().end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> language(std::string_view text) {
    std::string input = recognizerInput(text, kLanguageChars);
    std::string code = makeLanguageRecognizer()->dominantLanguage(input);
    if (code.empty() || code == "und") return std::nullopt;
    return bareCode(code);
}

std::optional<Hypothesis> languageHypothesis(std::string_view text) {
    std::string input = recognizerInput(text, kHypothesisChars);
    auto hypotheses = makeLanguageRecognizer()->hypotheses(input, 1);
    if (hypotheses.empty()) return std::nullopt;
    // The maximum is searched for, so the result does not rest on the order of the list; equal
    // probabilities keep the earlier one. `best` points into `hypotheses`, which must stay
    // unchanged until the result is copied out.
    const auto* best = &hypotheses.front();
    for (const auto& h : hypotheses) {
        if (h.second > best->second) best = &h;
    }
    if (best->first == "und") return std::nullopt;
    return Hypothesis{bareCode(best->first), best->second};
}

}  // namespace quarn::Script
