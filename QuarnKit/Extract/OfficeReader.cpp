// The Office Open XML readers: each picks the XML parts that hold a
// document's visible text by their fixed paths and collects the character
// data of a few elements. No styles, relationships, pictures, headers, notes,
// nor resolution of spreadsheet cells against the shared-string table.
#include <algorithm>
#include <charconv>

#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Extract/MiniZip.hpp"
#include "QuarnKit/Extract/TextBudget.hpp"
#include "QuarnKit/Extract/XMLText.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::Extractor {
namespace {

// Caps how many worksheet parts one workbook has read; xlsx() applies it to the name list before
// reading any sheet.
constexpr std::size_t kMaxWorksheets = 10;

// Entry names that start with `prefix` and end in ".xml", in byte order.
std::vector<std::string> partNames(const MiniZip& archive, std::string_view prefix) {
    return archive.names([prefix](std::string_view name) {
        // Both tests matter: a relationship part such as "ppt/slides/_rels/slide1.xml.rels" fails
        // the prefix and the suffix alike.
        return name.starts_with(prefix) && name.ends_with(".xml");
    });
}

}  // namespace

Extraction docx(const std::filesystem::path& path, const ExtractLimits& limits) {
    auto archive = MiniZip::open(path, limits.containerBytes);
    if (!archive) return {};
    auto document = archive->read("word/document.xml");
    // An archive without this part gives the same empty result as a file that does not open.
    if (!document) return {};
    Extraction out;
    out.text = XMLText::collect(*document, {"w:t"}, {"w:p"}, limits.textBytes);
    return out;
}

Extraction xlsx(const std::filesystem::path& path, const ExtractLimits& limits) {
    auto archive = MiniZip::open(path, limits.containerBytes);
    if (!archive) return {};
    TextBudget text(limits.textBytes);
    // Shared strings go first, so they get the budget ahead of the cells; a workbook without that
    // part still has its sheets read.
    if (auto shared = archive->read("xl/sharedStrings.xml")) XMLText::appendJoined(*shared, {"t"}, " ", text);
    std::vector<std::string> sheets = partNames(*archive, "xl/worksheets/sheet");
    // The cut follows byte order, not sheet numbers: of sheet1 to sheet12, it keeps 1, 10, 11, 12
    // and 2 to 7, and drops 8 and 9.
    if (sheets.size() > kMaxWorksheets) sheets.resize(kMaxWorksheets);
    for (const std::string& name : sheets) {
        if (text.full()) break;
        auto sheet = archive->read(name);
        if (!sheet || !text.append("\n")) continue;
        // "t" picks up strings stored inline in a cell. A cell that uses the shared table has only
        // an index in "v", so that bare number lands in the text.
        XMLText::appendJoined(*sheet, {"v", "t"}, " ", text);
    }
    Extraction out;
    out.text = std::move(text).take();
    return out;
}

Extraction pptx(const std::filesystem::path& path, const ExtractLimits& limits) {
    auto archive = MiniZip::open(path, limits.containerBytes);
    if (!archive) return {};
    std::vector<std::string> slides = partNames(*archive, "ppt/slides/slide");
    // Byte order would put slide10 before slide2, hence the numeric key; being stable, the sort
    // leaves names with equal numbers in byte order.
    std::stable_sort(slides.begin(), slides.end(), [](const std::string& a, const std::string& b) {
        return slideNumber(a) < slideNumber(b);
    });
    TextBudget text(limits.textBytes);
    for (const std::string& name : slides) {
        if (text.full()) break;
        auto slide = archive->read(name);
        if (!slide) continue;
        // Passing the remaining room, not the full limit, stops one slide from collecting more
        // than can still be kept.
        text.append(XMLText::collect(*slide, {"a:t"}, {"a:p"}, text.room()));
        text.append("\n\n");
    }
    Extraction out;
    out.text = std::move(text).take();
    // Counts the slide parts listed, including those that could not be read or came after the
    // budget ran out.
    out.pages = static_cast<int>(slides.size());
    return out;
}

// Finds the first run of numeric characters and parses it: "ppt/slides/slide12.xml" gives 12.
// Without a run the result is 0, which sorts first.
std::int64_t slideNumber(std::string_view name) {
    std::size_t pos = 0;
    std::size_t runStart = std::string_view::npos;
    std::size_t runEnd = name.size();
    while (pos < name.size()) {
        const std::size_t start = pos;
        const bool numeric = Text::isNumber(Text::decodeNext(name, pos));
        if (runStart == std::string_view::npos) {
            if (numeric) runStart = start;
        } else if (!numeric) {
            runEnd = start;
            break;
        }
    }
    if (runStart == std::string_view::npos) return 0;
    const std::string_view run = name.substr(runStart, runEnd - runStart);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
    // Numeric characters other than ASCII digits can join the run but stop from_chars early; such
    // a run, like one overflowing 64 bits, counts as 0.
    return ec == std::errc() && end == run.data() + run.size() ? value : 0;
}

}  // namespace quarn::Extractor
