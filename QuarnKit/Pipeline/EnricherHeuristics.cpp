// Enricher::heuristics: document facts from the text alone, for documents the
// language model cannot serve.
#include <unicode/uchar.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/DateDetector/DateDetector.hpp"
#include "Platform/DateDetector/DateFormatter.hpp"
#include "Platform/NameTagger/NameTagger.hpp"
#include "Platform/Regex/Regex.hpp"
#include "QuarnKit/Pipeline/Chunker.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnKit/Support/Language/Script.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {
namespace {

constexpr std::size_t kEntityPrefixChars = 4000;
constexpr std::size_t kDocTypePrefixChars = 1500;
constexpr std::size_t kSummaryChars = 200;
constexpr std::size_t kTitleMinChars = 4;
constexpr std::size_t kTitleMaxChars = 120;
constexpr std::size_t kMaxNames = 6;
constexpr std::size_t kMaxDates = 2;
constexpr std::size_t kMaxAmounts = 3;

// A currency sign or code, an optional white-space character and at least two
// digits, points or commas; or the same with the currency after the number.
// The look-behind changes no match: an attempt that starts inside a run of
// digits, points and commas ends where the attempt from the run's start ended
// and fails as it did. It only spares that attempt, which made a long run of
// digits cost time quadratic in its length (seconds for 4000 digits).
constexpr const char* kAmountPattern =
    "(?:[$€£¥₣₹]|CHF|EUR|USD|GBP|RSD|JPY)\\s?[\\d.,]{2,}|"
    "(?<![\\d.,])[\\d.,]{2,}\\s?(?:[$€£¥₣₹]|CHF|EUR|USD|GBP|RSD|JPY)";

struct DocTypeRow {
    std::string type;
    std::vector<std::string> keywords;
};

// Document types and their keywords, in the order they are tried: the first row
// with a keyword in the text wins. Keywords are written in lower case without
// accents; each is folded once here as well, because the text they are looked
// for in is folded and a keyword the fold changes ("számla", "уважаемый",
// "κινησεις" with its final sigma) could otherwise never match.
const std::vector<DocTypeRow>& docTypeKeywords() {
    static const std::vector<DocTypeRow> rows = [] {
        std::vector<DocTypeRow> table{
            {"invoice", {"invoice", "rechnung", "facture", "fattura", "factura", "faktura", "raczun", "racun",
                         "рачун", "счет", "фактура", "τιμολογιο", "fatura", "faktuur", "számla", "szamla",
                         "请求书", "請求書", "发票", "發票", "청구서", "ใบแจ้งหนี้", "चालान", "فاتورة"}},
            {"receipt", {"receipt", "quittung", "beleg", "recu", "ricevuta", "recibo", "priznanica", "αποδειξη",
                         "чек", "признаница", "領収書", "收据", "영수증", "ใบเสร็จ", "رسيد", "इनवॉइस"}},
            {"contract", {"contract", "agreement", "vertrag", "contrat", "contratto", "contrato", "ugovor",
                          "уговор", "договор", "συμβολαιο", "sozlesme", "szerzodes", "契約", "合同", "계약",
                          "สัญญา", "अनुबंध", "عقد"}},
            {"statement", {"statement", "kontoauszug", "releve", "estratto", "extracto", "izvod", "извод",
                           "выписка", "κινησεις", "明細", "对账单", "명세서", "รายการเดินบัญชี"}},
            {"report", {"report", "bericht", "rapport", "rapporto", "informe", "izvestaj", "извештај", "отчет",
                        "εκθεση", "rapor", "jelentes", "報告", "报告", "보고서", "รายงาน", "रिपोर्ट", "تقرير"}},
            {"letter", {"dear ", "sehr geehrte", "madame", "monsieur", "estimado", "postovani", "αξιοτιμε",
                        "уважаемый", "拝啓", "尊敬的", "เรียน"}},
            {"manual", {"manual", "handbuch", "manuel", "manuale", "prirucnik", "приручник", "руководство",
                        "εγχειριδιο", "取扱説明", "手册", "설명서", "คู่มือ"}},
            {"presentation", {"presentation", "prasentation", "presentazione", "presentacion", "prezentacija",
                              "презентација", "презентация", "παρουσιαση", "プレゼン", "演示", "발표"}},
        };
        for (DocTypeRow& row : table) {
            for (std::string& keyword : row.keywords) keyword = TextFold::fold(keyword);
        }
        return table;
    }();
    return rows;
}

bool isSpaceOrTab(char32_t c) { return c == '\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

// `line` without the spaces and tabs at its ends.
std::string_view trimmedLine(std::string_view line) {
    std::size_t begin = 0, end = 0;
    bool found = false;
    for (std::size_t pos = 0; pos < line.size();) {
        std::size_t at = pos;
        if (!isSpaceOrTab(Text::decodeNext(line, pos))) {
            if (!found) begin = at;
            found = true;
            end = pos;
        }
    }
    return line.substr(begin, end - begin);
}

// Calls visit(line) for the pieces of `text` between line feeds, each trimmed
// of spaces and tabs, empty pieces dropped, until visit returns false. A
// carriage return and line feed form one character, which is no line feed.
template <class Visit>
void forEachLine(std::string_view text, Visit visit) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        bool cut = i == text.size() || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'));
        if (!cut) continue;
        if (i > start && !visit(trimmedLine(text.substr(start, i - start)))) return;
        start = i + 1;
    }
}

// The first line of 4 to 120 characters, else the file name without its
// extension. A line is counted no further than one character past the limit.
std::string title(std::string_view text, std::string_view filename) {
    std::optional<std::string> found;
    forEachLine(text, [&](std::string_view line) {
        std::size_t length = Text::graphemeCount(line.substr(0, Text::graphemePrefixLength(line, kTitleMaxChars + 1)));
        if (length >= kTitleMinChars && length <= kTitleMaxChars) found = std::string(line);
        return !found;
    });
    return found.value_or(std::string(PathNames::stem(filename)));
}

void appendNew(std::vector<std::string>& entities, std::string entity) {
    if (std::find(entities.begin(), entities.end(), entity) == entities.end()) entities.push_back(std::move(entity));
}

void appendNames(std::string_view text, std::vector<std::string>& entities) {
    std::string language = Script::language(text).value_or("");
    NameTagger::enumerateNames(text, language, [&](const NameTagger::Name& name) {
        std::string_view token = text.substr(name.begin, name.end - name.begin);
        if (Text::graphemeCount(token) >= 2) appendNew(entities, std::string(token));
        return entities.size() < kMaxNames;
    });
}

void appendDates(std::string_view text, std::vector<std::string>& entities) {
    std::vector<DateDetector::Match> matches = DateDetector::detect(text);
    if (matches.size() > kMaxDates) matches.resize(kMaxDates);
    for (const DateDetector::Match& match : matches) {
        if (auto formatted = DateFormatter::format(match.date, "yyyy-MM-dd")) appendNew(entities, *formatted);
    }
}

void appendAmounts(std::string_view text, std::vector<std::string>& entities) {
    static const std::optional<Regex> amount = Regex::compile(kAmountPattern);
    if (!amount) return;
    std::size_t seen = 0;
    amount->forEachMatch(text, [&](const std::vector<Regex::Range>& groups) {
        appendNew(entities, Text::trimmed(text.substr(groups[0].begin, groups[0].end - groups[0].begin)));
        return ++seen < kMaxAmounts;
    });
}

}  // namespace

DocumentFacts Enricher::heuristics(std::string_view text, std::string_view filename) {
    std::string clean = Chunker::normalised(text);
    std::string head = Text::graphemePrefix(clean, kEntityPrefixChars);
    DocumentFacts facts;
    facts.title = title(clean, filename);
    appendNames(head, facts.entities);
    appendDates(head, facts.entities);
    appendAmounts(head, facts.entities);
    facts.docType = guessDocType(clean);
    facts.summary = Text::graphemePrefix(clean, kSummaryChars);
    return facts;
}

std::string Enricher::guessDocType(std::string_view text) {
    std::string folded = TextFold::fold(Text::graphemePrefix(text, kDocTypePrefixChars));
    for (const DocTypeRow& row : docTypeKeywords()) {
        for (const std::string& keyword : row.keywords) {
            if (folded.find(keyword) != std::string::npos) return row.type;
        }
    }
    return "other";
}

}  // namespace quarn
