/*
 * Finds names by the shape of words and by word lists, in one pass from left to right. words()
 * cuts the text at ICU word boundaries and describes each word once; Scanner then works with
 * indexes into that list and goes back to the text for what stands between two words. At each
 * position run() tries a title first, then a run of name words, which extend() grows, isName()
 * judges and typeOf() classifies. A run is consumed whole whether or not it is reported, so
 * reported names do not overlap.
 */
#include "Platform/NameTagger/NameTagger.hpp"

#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "Platform/Language/BreakWalk.hpp"

namespace quarn::NameTagger {
namespace {

using WordSet = std::unordered_set<std::string>;

// Lower-case words that begin sentences or label forms and so are capitalised
// without being names, in English, German, French, Spanish and Italian; with
// the months and weekdays of those languages.
const WordSet& stopWords() {
    // Entries must be in lower case, because they are compared with Word::lower. The match is by
    // exact bytes, accents included: "février" is found, "fevrier" is not.
    static const WordSet words{
        // English
        "a", "an", "the", "this", "that", "these", "those", "i", "we", "you", "he", "she", "it",
        "they", "my", "our", "your", "his", "her", "its", "their", "in", "on", "at", "for",
        "from", "to", "with", "by", "of", "and", "but", "or", "if", "when", "as", "so", "then",
        "there", "here", "please", "thank", "thanks", "dear", "hello", "hi", "yes", "no", "not",
        "all", "any", "some", "each", "every", "after", "before", "since", "until", "while",
        "what", "which", "who", "how", "why", "where", "also", "however", "today", "yesterday",
        "tomorrow", "ask", "call", "see", "send", "contact", "meet", "visit", "write", "read",
        "attention", "attn", "signed", "best", "kind", "regards", "sincerely", "yours", "subject", "re", "fwd",
        "invoice", "receipt", "total", "subtotal", "amount", "date", "page", "number", "tel",
        "phone", "email", "fax", "address", "description", "quantity", "price", "tax", "vat",
        "due", "balance", "payment", "order", "customer", "account", "reference", "ref", "note",
        "notes", "summary", "report", "table", "figure", "chapter", "section", "introduction",
        // German
        "der", "die", "das", "den", "dem", "des", "ein", "eine", "einen", "einem", "einer",
        "ich", "du", "er", "sie", "es", "wir", "ihr", "mein", "unser", "ihre", "ihren", "im",
        "am", "zum", "zur", "für", "von", "bei", "nach", "aus", "mit", "und", "oder", "aber",
        "wenn", "als", "bitte", "vielen", "dank", "liebe", "lieber", "hallo", "sehr",
        "freundlichen", "grüßen", "heute", "gestern", "morgen", "rechnung", "betrag", "summe",
        "gesamt", "datum", "seite", "nummer", "kunde", "steuer", "betreff",
        // French
        "le", "la", "les", "un", "une", "du", "ce", "cet", "cette", "ces", "il", "elle", "nous",
        "vous", "ils", "elles", "je", "mon", "notre", "votre", "pour", "avec", "dans", "sur",
        "et", "ou", "mais", "si", "bonjour", "merci", "cher", "chère", "cordialement", "objet",
        "facture", "montant",
        // Spanish
        "el", "los", "las", "una", "uno", "yo", "nosotros", "usted", "por", "para", "con",
        "en", "y", "o", "pero", "hola", "gracias", "estimado", "estimada", "querido",
        "querida", "atentamente", "factura", "importe",
        // Italian
        "lo", "gli", "io", "noi", "voi", "lei", "per", "ma", "ciao", "grazie", "gentile",
        "caro", "cara", "cordiali", "saluti", "fattura", "importo",
        // Months
        "january", "february", "march", "april", "may", "june", "july", "august", "september",
        "october", "november", "december", "januar", "jänner", "februar", "märz", "juni",
        "juli", "oktober", "dezember", "janvier", "février", "mars", "avril", "mai", "juin",
        "juillet", "août", "septembre", "octobre", "novembre", "décembre", "enero", "febrero",
        "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre",
        "noviembre", "diciembre", "gennaio", "febbraio", "aprile", "maggio", "giugno",
        "luglio", "settembre", "ottobre", "dicembre",
        // Weekdays
        "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "montag",
        "dienstag", "mittwoch", "donnerstag", "freitag", "samstag", "sonntag", "lundi", "mardi",
        "mercredi", "jeudi", "vendredi", "samedi", "dimanche", "lunes", "martes", "miércoles",
        "jueves", "viernes", "sábado", "domingo", "lunedì", "martedì", "mercoledì", "giovedì",
        "venerdì", "sabato", "domenica",
    };
    return words;
}

const WordSet& titles() {
    // Written without a full stop, since the word break leaves it in the gap: "Mr." and "Mr" both
    // look up "mr".
    static const WordSet words{"mr", "mrs", "ms", "miss", "dr", "prof", "herr", "herrn", "frau", "mme",
                               "mlle", "monsieur", "madame", "sr", "sra", "srta", "sig", "signor",
                               "signora"};
    return words;
}

// Titles that are only titles when a full stop follows ("M. Dupont").
const WordSet& dottedTitles() {
    static const WordSet words{"m"};
    return words;
}

const WordSet& particles() {
    static const WordSet words{"van", "von", "der", "den", "de", "du", "des", "la", "le", "da",
                               "di", "del", "della", "dos", "das", "ter", "ten", "zu", "af", "of"};
    return words;
}

const WordSet& organizationSuffixes() {
    static const WordSet words{"inc", "ltd", "gmbh", "ag", "llc", "sa", "corp", "plc", "kg",
                               "se", "bv", "nv", "sarl", "spa", "srl", "oy", "ab"};
    return words;
}

const WordSet& placePrepositions() {
    static const WordSet words{"in", "at", "from", "near", "nach", "aus", "à", "en"};
    return words;
}

// Languages that capitalise every noun.
bool capitalisesNouns(std::string_view language) { return language == "de" || language == "lb"; }

// What the rules need to know about one word, worked out once. begin and end are byte offsets into
// the UTF-8 text, so they can go straight into a Name.
struct Word {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string lower;
    bool capitalised = false;  // begins with a capital or title-case letter
    bool allCaps = false;      // two or more letters, all capitals
    bool hasDigit = false;
    bool initial = false;      // one capital letter alone ("F" of "John F. Kennedy")
};

Word describe(std::string_view text, std::size_t begin, std::size_t end) {
    Word w{begin, end, {}, false, false, false, false};
    int32_t letters = 0, upper = 0, length = static_cast<int32_t>(end - begin);
    const char* s = text.data() + begin;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // U8_NEXT gives a negative value for ill-formed bytes but still moves i on, so the loop
        // ends. U+FFFD is neither letter nor digit and leaves the flags alone.
        if (c < 0) c = 0xFFFD;
        if (u_isdigit(c)) w.hasDigit = true;
        if (!u_isalpha(c)) continue;
        bool isUpper = u_isupper(c) || u_istitle(c);
        // The first letter decides, not the first character: "3D" counts as capitalised, and it is
        // hasDigit that keeps it out of names.
        if (letters == 0) w.capitalised = isUpper;
        ++letters;
        upper += isUpper ? 1 : 0;
    }
    w.allCaps = letters >= 2 && upper == letters;
    // The length is in bytes, and 4 is the most that one UTF-8 character takes: "É" passes with 2,
    // while "A1234", one letter in 5 bytes, does not.
    w.initial = letters == 1 && w.capitalised && length <= 4;
    // The root locale keeps the result independent of the system's language; under Turkish rules
    // "I" would become a dotless i and miss the word lists.
    icu::UnicodeString::fromUTF8(icu::StringPiece(s, length)).toLower(icu::Locale::getRoot()).toUTF8String(w.lower);
    return w;
}

std::vector<Word> words(std::string_view text) {
    std::vector<Word> out;
    BreakWalk::walk(BreakWalk::Unit::Word, text, [&](std::size_t begin, std::size_t end, int32_t status) {
        // ICU gives pieces of spaces or punctuation a status below this limit. They are left out
        // here and read later as gaps; numbers do get an entry, and so break a run.
        if (status >= UBRK_WORD_NONE_LIMIT) out.push_back(describe(text, begin, end));
        return true;
    });
    return out;
}

enum class Gap { space, hyphen, dot, comma, ampersand, other };

bool isHorizontalSpace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

bool isHorizontalSpaceOnly(std::string_view text) {
    const char* s = text.data();
    auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (!isHorizontalSpace(c)) return false;
    }
    return true;
}

// What separates two neighbouring words: only spaces, one hyphen, a full stop
// and spaces, a comma and spaces, an ampersand between spaces, or anything
// else (line breaks included).
Gap gapBetween(std::string_view text, const Word& a, const Word& b) {
    std::string_view gap = text.substr(a.end, b.begin - a.end);
    if (gap == "-" || gap == "\u2010") return Gap::hyphen;
    // Either side may be empty, because an empty piece passes as spaces only: "Smith & Sons" and
    // "H&M" both give ampersand. A second "&" in the gap gives other.
    if (std::size_t amp = gap.find('&'); amp != std::string_view::npos) {
        return isHorizontalSpaceOnly(gap.substr(0, amp)) && isHorizontalSpaceOnly(gap.substr(amp + 1))
                   ? Gap::ampersand
                   : Gap::other;
    }
    // `rest` is where the spaces must begin. ". " gives dot, while a bare "." and ".. " give
    // other; so does an empty gap, where two words touch.
    std::size_t rest = 0;
    Gap kind = Gap::space;
    if (!gap.empty() && (gap[0] == '.' || gap[0] == ',')) {
        kind = gap[0] == '.' ? Gap::dot : Gap::comma;
        rest = 1;
        if (rest == gap.size()) return Gap::other;
    }
    return !gap.empty() && isHorizontalSpaceOnly(gap.substr(rest)) ? kind : Gap::other;
}

class Scanner {
public:
    Scanner(std::string_view text, std::string_view language, const std::function<bool(const Name&)>& visit)
        : text_(text), words_(words(text)), singleWordNames_(!capitalisesNouns(language)), visit_(visit) {}

    void run() {
        for (std::size_t i = 0; i < words_.size();) {
            std::size_t next = i + 1;
            // A name after a title skips isName(), because the title vouches for it: "Herr
            // Schmidt" in German reports "Schmidt", though a single word there is otherwise no
            // name.
            if (startsAfterTitle(i)) {
                std::size_t last = extend(i + 1);
                if (!emit(i + 1, last, isOrganizationSuffix(last) ? NameType::organizationName
                                                                  : NameType::personalName)) {
                    return;
                }
                next = last + 1;
            } else if (isNamePart(i)) {
                std::size_t last = extend(i);
                if (isName(i, last) && !emit(i, last, typeOf(i, last))) return;
                // A refused run is skipped whole as well, so its later words are not tried again
                // as names of their own.
                next = last + 1;
            }
            i = next;
        }
    }

private:
    bool isTitle(std::size_t i) const {
        const Word& w = words_[i];
        if (!w.capitalised) return false;
        if (titles().count(w.lower) != 0) return true;
        // "M. Dupont" makes "M" a title; in "M Dupont" it is an ordinary name word and becomes
        // part of the name. The bound is tested before gap(i), which reads the next word.
        return dottedTitles().count(w.lower) != 0 && i + 1 < words_.size() && gap(i) == Gap::dot;
    }

    bool isOrganizationSuffix(std::size_t i) const {
        // The capital is required because some suffixes are also everyday words in lower case,
        // such as "se" and "ab".
        return words_[i].capitalised && organizationSuffixes().count(words_[i].lower) != 0;
    }

    // Applies inside a run as well as at its start: in "Anna Monday" the weekday is a stop word,
    // so the run ends at "Anna".
    bool isNamePart(std::size_t i) const {
        const Word& w = words_[i];
        return w.capitalised && !w.hasDigit && !isTitle(i) && stopWords().count(w.lower) == 0;
    }

    // A capitalised "Van" is no particle; it goes through isNamePart() like other name words.
    bool isParticle(std::size_t i) const {
        return !words_[i].capitalised && particles().count(words_[i].lower) != 0;
    }

    // There must be a word after i; callers test that first.
    Gap gap(std::size_t i) const { return gapBetween(text_, words_[i], words_[i + 1]); }

    // A full stop joins only after an initial: it carries "F. Kennedy" on, but ends the run
    // between the words of "Anna. Peter".
    bool joins(std::size_t i) const {
        Gap g = gap(i);
        return g == Gap::space || g == Gap::hyphen || g == Gap::ampersand || (g == Gap::dot && words_[i].initial);
    }

    bool startsAfterTitle(std::size_t i) const {
        if (!isTitle(i) || i + 1 >= words_.size() || !isNamePart(i + 1)) return false;
        Gap g = gap(i);
        return g == Gap::space || g == Gap::dot;
    }

    // The last word of the run of name words that begins at `first`.
    std::size_t extend(std::size_t first) const {
        std::size_t last = first;
        // A suffix closes the run, so in "Acme Inc Berlin" it covers the first two words and run()
        // goes on at "Berlin".
        while (last + 1 < words_.size() && !isOrganizationSuffix(last)) {
            // A comma is crossed only before a suffix: "Acme, Inc" is one run, "Anna, Peter" are
            // two. This comes before joins(), which refuses commas.
            if (gap(last) == Gap::comma && isOrganizationSuffix(last + 1)) return last + 1;
            if (!joins(last)) break;
            if (isNamePart(last + 1)) {
                ++last;
            } else if (isParticle(last + 1) && last + 2 < words_.size() && gap(last + 1) == Gap::space &&
                       isNamePart(last + 2)) {
                // A particle is taken together with the name word after it: "Bank of America" goes
                // from word 0 to word 2 in one step, while "Bank of the" stays at word 0.
                last += 2;
            } else {
                break;
            }
        }
        return last;
    }

    // The first word of the text, of a line, or after a sentence's end.
    bool startsSentence(std::size_t i) const {
        if (i == 0) return true;
        std::string_view g = text_.substr(words_[i - 1].end, words_[i].begin - words_[i - 1].end);
        // The whole gap is searched, so a quotation mark or bracket beside the full stop does not
        // hide it. A colon or semicolon counts as an end too.
        return g.find_first_of("\n\r.!?:;") != std::string_view::npos;
    }

    // A run in capitals alone is a heading ("QUARTERLY REPORT"), unless it names
    // an organisation ("ACME LLC"). Particles never end a run, so a longer run
    // holds two name words.
    bool isName(std::size_t first, std::size_t last) const {
        // In "we met Anna" the word follows a plain space and counts; in "Anna left" it is word 0,
        // where the capital may come from the position alone.
        if (last == first) return singleWordNames_ && !words_[first].allCaps && !startsSentence(first);
        for (std::size_t i = first; i <= last; ++i) {
            // One name word in mixed case is enough, as in "ACME Corporation". `capitalised` is
            // tested too because a lower-case particle is not allCaps and would otherwise let
            // "BANK of AMERICA" through.
            if (words_[i].capitalised && !words_[i].allCaps) return true;
        }
        return isOrganizationSuffix(last);
    }

    NameType typeOf(std::size_t first, std::size_t last) const {
        // Tested before the preposition, so "at Acme Ltd" is an organisation and not a place. A
        // suffix standing alone does not make one, hence last > first.
        if (last > first && isOrganizationSuffix(last)) return NameType::organizationName;
        // The preposition must be the word directly before the run, in lower case and with only
        // spaces between: "near New York" gives a place.
        if (first > 0 && gap(first - 1) == Gap::space && placePrepositions().count(words_[first - 1].lower) != 0 &&
            !words_[first - 1].capitalised) {
            return NameType::placeName;
        }
        return NameType::personalName;
    }

    bool emit(std::size_t first, std::size_t last, NameType type) const {
        // The range covers all that lies between the first and last word, spaces, particles and
        // ampersands included. A false from the visitor is passed up and ends run().
        return visit_(Name{words_[first].begin, words_[last].end, type});
    }

    std::string_view text_;
    std::vector<Word> words_;
    bool singleWordNames_;
    // Like text_, this refers to the caller's object, so a Scanner must not outlive the call it
    // serves.
    const std::function<bool(const Name&)>& visit_;
};

}  // namespace

void enumerateNames(std::string_view text, std::string_view language,
                    const std::function<bool(const Name&)>& visit) {
    // A text without words leaves the list empty, and run() returns without calling visit.
    Scanner(text, language, visit).run();
}

}  // namespace quarn::NameTagger
