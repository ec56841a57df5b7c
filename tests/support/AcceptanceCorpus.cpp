/*
 * Generates a folder of small documents, pictures and source texts, and can read a folder back as
 * a map of bytes. write() takes the finished bytes of a file from a builder or a constant and
 * hands them to put(), which creates the folders and saves the file; the Keynote package passes
 * its two parts to put() itself. The builders keep no state between calls, so their order does not
 * matter. The OOXML builders paste their wording into the markup unescaped, so new wording must
 * not hold a bare ampersand or an opening angle bracket.
 */
#include "support/AcceptanceCorpus.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "support/IWAWriter.hpp"
#include "support/ImageFixtures.hpp"
#include "support/PdfFixtures.hpp"
#include "support/ZipWriter.hpp"

namespace quarn::test::AcceptanceCorpus {
namespace {

namespace fs = std::filesystem;

// Replaces the file if it is already there, so a second write() over the same root leaves the same
// contents. Files that the corpus does not name are left alone.
void put(const fs::path& root, const fs::path& relative, std::string_view bytes) {
    const fs::path path = root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream in a failed state, and flush() pushes out what is
    // still buffered, so this one test covers all three steps. Without the flush, a full disk
    // might show only in the destructor, which reports nothing.
    if (!out.flush()) throw std::runtime_error("AcceptanceCorpus: cannot write " + path.string());
}

// Makes one paragraph with a single run for each string; an empty list gives a valid body without
// paragraphs.
std::string wordDocument(const std::vector<std::string>& paragraphs) {
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
    for (const auto& text : paragraphs) xml += "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
    return xml + "</w:body></w:document>";
}

// Holds the content types entry as a bare stub and the main document part, with no relationships
// or styles; a reader that follows relationships would need more entries.
std::string docx() {
    return ZipWriter()
        .deflated("[Content_Types].xml", "<Types/>")
        .deflated("word/document.xml",
                  wordDocument({"Orchard irrigation report",
                                "The apricot harvest doubled after the drip irrigation was laid along the "
                                "northern terraces.",
                                "Next season's budget covers pruning shears and frost blankets."}))
        .bytes();
}

std::string xlsx() {
    // Cells refer to these strings by position, counted from 0, so inserting or reordering an
    // entry changes what the sheet below says.
    const std::string shared =
        R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        "<si><t>Part</t></si><si><t>Quantity</t></si><si><t>Hydraulic valve</t></si>"
        "<si><t>Turbine gasket</t></si></sst>";
    // A cell marked t="s" holds an index into the shared strings, and one without it holds the
    // number itself. Row 2 thus reads "Hydraulic valve" (index 2) and 14, and row 3 "Turbine
    // gasket" (index 3) and 320.
    const std::string sheet =
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>)"
        R"(<row r="2"><c r="A2" t="s"><v>2</v></c><c r="B2"><v>14</v></c></row>)"
        R"(<row r="3"><c r="A3" t="s"><v>3</v></c><c r="B3"><v>320</v></c></row>)"
        "</sheetData></worksheet>";
    return ZipWriter()
        .deflated("[Content_Types].xml", "<Types/>")
        .deflated("xl/sharedStrings.xml", shared)
        .deflated("xl/worksheets/sheet1.xml", sheet)
        .bytes();
}

// Puts title and body into one shape as two paragraphs, so they are separate lines of text and not
// one run.
std::string slide(const std::string& title, const std::string& body) {
    return R"(<p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
           R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:cSld><p:spTree>)"
           "<p:sp><p:txBody><a:p><a:r><a:t>" + title + "</a:t></a:r></a:p><a:p><a:r><a:t>" + body +
           "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

std::string pptx() {
    return ZipWriter()
        .deflated("[Content_Types].xml", "<Types/>")
        .deflated("ppt/slides/slide1.xml",
                  slide("Nebula telescope launch", "Mirror calibration finishes in October."))
        .deflated("ppt/slides/slide2.xml",
                  slide("Operations", "The Atacama ground station receives the first images."))
        .bytes();
}

void keynotePackage(const fs::path& root) {
    namespace W = IWAWriter;
    const fs::path package = "presentations/Zeppelin Pitch.key";
    put(root, package / "Index/Document.iwa", W::file(W::archive({{2001, W::textMessage({"Zeppelin pitch"})}})));
    put(root, package / "Index/Slide-1.iwa",
        W::file(W::archive({{2001, W::textMessage({"The airship hangar in Friedrichshafen opens in May."})}})));
}

std::string pdfWithText() {
    return pdfOf({PdfPageSpec{.text = "Glacier expedition safety checklist\n"
                                      "Carry crampons, an ice axe and a rope for every climber.\n"
                                      "Read the avalanche bulletin before dawn."}});
}

// The page is given a picture and no text, so its words can be had only by reading the pixels. The
// picture has twice the page's measure each way (720 by 240 on 360 by 120), which keeps the
// letters sharp.
std::string scannedPdf() {
    return pdfOf({PdfPageSpec{.width = 360,
                              .height = 120,
                              .picture = bitmapOfText("PELICAN HARBOUR\nFERRY TIMETABLE", 720, 240, 56)}});
}

// The words stand in the title and desc elements; the drawing itself is a plain circle and shows
// none of them.
constexpr std::string_view kSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">)"
    "<title>Lighthouse emblem</title><desc>A lighthouse beam over the rocks</desc>"
    R"(<circle cx="32" cy="32" r="20" fill="navy"/></svg>)";

// The words are the names of the animation and its layers. Frames 0 to 90 at 30 a second make it
// three seconds long.
constexpr std::string_view kLottie =
    R"({"v":"5.7.4","fr":30,"ip":0,"op":90,"w":300,"h":300,"nm":"Waddling penguin",)"
    R"("layers":[{"nm":"Penguin flipper"},{"nm":"Snowflake drift"},{"nm":"Shape Layer 1"}]})";

// The font name sits in the font table group, apart from the body text, and each \\par ends a
// paragraph, so the body reads as two.
constexpr std::string_view kRtf =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}}\\f0\\fs24 Sourdough starter feeding schedule: "
    "rye flour every morning.\\par Keep the jar at room temperature.\\par}";

// Both members point at string literals, which lets the table be constexpr and keeps the views
// valid for the whole run.
struct TextFile {
    const char* path;
    std::string_view text;
};

// Plain text, Markdown and source files, written as they stand.
constexpr TextFile kTextFiles[] = {
    {"notes/kayak-rental.md", "# Kayak rental\n\nPaddles and life vests go back to the boathouse by six.\n"},
    {"notes/Tuesday standup.txt", "Discussed the build pipeline and the release checklist.\n"},
    {"text/english.txt", "The violin workshop restores old instruments with spruce tops and maple backs.\n"},
    {"text/german.txt",
     "Die Bergwanderung führt über blühende Almwiesen zur Hütte am Gletschersee. "
     "Unterwegs sahen wir viele Murmeltiere.\n"},
    {"text/russian.txt", "Самовар стоял на столе, и бабушка наливала чай с малиновым вареньем.\n"},
    {"text/japanese.txt", "京都の庭園では紅葉が美しい。茶道の先生が抹茶を点てた。\n"},
    {"code/checksum.py",
     "def compute_ledger_checksum(entries):\n    return sum(entry.amount for entry in entries) % 97\n"},
    {"code/router.go",
     "package web\n\nfunc RegisterWombatRoute(mux *ServeMux) {\n\tmux.Handle(\"/wombat\", nil)\n}\n"},
    {"code/quaternion.rs",
     "pub fn slerp_quaternion(a: Quat, b: Quat, t: f32) -> Quat {\n    a.lerp(b, t).normalize()\n}\n"},
    {"code/widget.ts",
     "export class CarouselWidgetController {\n  next(): void {\n    this.index += 1;\n  }\n}\n"},
    // Never indexed: a dependency folder and hidden entries.
    {"vendor/node_modules/leftpad/index.js", "module.exports = function zanzibarPadding(s) { return s; };\n"},
    {".private/diary.txt", "The gondolier sang all evening.\n"},
    {"notes/.draft.txt", "A gondolier draft.\n"},
};

// Builds 86 bytes: 8 of header, 14 of the word and 64 zeros.
std::string firmware() {
    // The literal is split after \x7f because F is a hexadecimal digit and would otherwise join
    // the escape. The length 8 must be given, since the header holds zero bytes and a plain C
    // string would end at the first one, after three bytes.
    std::string bytes("\x7f" "FW\0\x01\x02\x03\0", 8);
    bytes += "quokkafirmware";
    bytes.append(64, '\0');
    return bytes;
}

}  // namespace

// Changing a path or a wording here also changes what a search can find, so the list in the header
// has to be kept in step.
void write(const fs::path& root) {
    put(root, "documents/Orchard Report.docx", docx());
    put(root, "documents/inventory.xlsx", xlsx());
    put(root, "presentations/Nebula Roadmap.pptx", pptx());
    keynotePackage(root);
    put(root, "pdf/Glacier Handbook.pdf", pdfWithText());
    put(root, "pdf/scanned-letter.pdf", scannedPdf());
    // Both pictures are drawn from text and then encoded, so words such as MARMALADE and VOLCANO
    // exist as pixels and not as characters in the file.
    put(root, "images/receipt.png", encodeImage(bitmapOfText("MARMALADE\nRECEIPT", 640, 220, 64), ImageFormat::Png));
    put(root, "images/poster.jpg", encodeImage(bitmapOfText("VOLCANO\nFESTIVAL", 640, 220, 64), ImageFormat::Jpeg));
    put(root, "images/emblem.svg", kSvg);
    put(root, "animations/penguin.json", kLottie);
    put(root, "notes/sourdough.rtf", kRtf);
    for (const auto& file : kTextFiles) put(root, file.path, file.text);
    put(root, "bin/firmware.bin", firmware());
}

Snapshot snapshot(const fs::path& root) {
    Snapshot files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Folders get no entry of their own; the Keynote package shows up as its two parts, and an
        // empty folder leaves no trace.
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // Keys are relative to the root, so snapshots of two copies in different places compare
        // equal when their files do.
        files[fs::relative(entry.path(), root).string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

}  // namespace quarn::test::AcceptanceCorpus
