/*
 * Answers what kind a file is and which words and extensions name a kind, all from one static
 * table whose rows are indexed by the enum value. The accessors read a single row, while accepts()
 * tries the row's extensions first and falls back to a rule on the type identifier or file name.
 * The extension sets are unions gathered by walking allCases(), so a kind has to be in the enum,
 * the table and that list to take full part.
 */
#include "QuarnKit/Search/FileKind.hpp"

#include <array>

#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/SourceFiles.hpp"

namespace quarn {
namespace {

// The two views point at string literals, which live as long as the program; a row built from
// temporary strings would dangle.
struct KindInfo {
    std::string_view raw;
    std::string_view label;
    std::set<std::string> extensions;
};

// Row order must equal the declaration order of FileKind::Value: pdf has value 2 and so reads the
// third row. Rows may overlap: "gif" and "lottie" stand under both image and animation, so such a
// file is accepted by either kind.
const std::array<KindInfo, 11>& table() {
    static const std::array<KindInfo, 11> kinds{{
        {"image", "image", {"png", "jpg", "jpeg", "heic", "heif", "gif", "tiff", "tif", "bmp", "webp", "svg", "lottie"}},
        {"animation", "animation", {"lottie", "riv", "gif", "apng"}},
        {"pdf", "pdf", {"pdf"}},
        {"document", "document", {"docx", "doc", "pages", "rtf", "odt"}},
        {"spreadsheet", "spreadsheet", {"xlsx", "xls", "numbers", "csv", "tsv", "ods"}},
        {"presentation", "slides", {"pptx", "ppt", "key", "odp"}},
        {"text", "text", {"txt", "md", "mdx", "markdown", "rst", "tex", "log"}},
        {"code", "code", {SourceFiles::all().begin(), SourceFiles::all().end()}},
        {"audio", "audio", {"mp3", "wav", "aac", "m4a", "flac", "aiff", "ogg"}},
        {"video", "video", {"mp4", "mov", "m4v", "avi", "mkv", "webm"}},
        {"archive", "archive", {"zip", "tar", "gz", "bz2", "7z", "rar", "dmg"}},
    }};
    return kinds;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::set<std::string> extensionsOfKinds(bool includeCode) {
    std::set<std::string> out;
    for (FileKind kind : FileKind::allCases()) {
        // Skips only the code row; an extension that another kind lists as well still gets in
        // through that kind.
        if (kind == FileKind::code && !includeCode) continue;
        out.insert(kind.extensions().begin(), kind.extensions().end());
    }
    return out;
}

}  // namespace

std::string_view FileKind::rawValue() const { return table()[value_].raw; }
std::string_view FileKind::label() const { return table()[value_].label; }
const std::set<std::string>& FileKind::extensions() const { return table()[value_].extensions; }

bool FileKind::accepts(std::string_view ext, std::string_view uttype, std::string_view name) const {
    // The lookup is exact, so "PNG" would miss "png"; the caller passes the extension in lower
    // case.
    if (extensions().count(std::string(ext))) return true;
    switch (value_) {
        case image: return startsWith(uttype, "public.image") || contains(uttype, "heic");
        case pdf: return uttype == "com.adobe.pdf";
        case code:
            // A file with an extension is judged by its type alone here. Only one without an
            // extension is looked up by its whole name, lower-cased first, so "Makefile" is sought
            // as "makefile".
            if (!ext.empty()) return contains(uttype, "source") || contains(uttype, "script");
            return SourceFiles::names().count(PathNames::asciiLowercased(name)) > 0;
        case audio: return startsWith(uttype, "public.audio");
        case video: return startsWith(uttype, "public.movie") || contains(uttype, "mpeg");
        // The remaining kinds have no type rule: their extension has already decided.
        default: return false;
    }
}

const std::vector<FileKind>& FileKind::allCases() {
    static const std::vector<FileKind> all{image, animation, pdf, document, spreadsheet, presentation,
                                           text, code, audio, video, archive};
    return all;
}

const std::map<std::string, FileKind>& FileKind::aliases() {
    static const std::map<std::string, FileKind> map = [] {
        const std::vector<std::pair<FileKind, std::vector<std::string>>> words{
            {image, {"image", "images", "img", "photo", "photos", "picture", "pictures", "screenshot", "screenshots"}},
            {animation, {"animation", "animations", "animated", "motion"}},
            {pdf, {"pdf", "pdfs"}},
            {document, {"doc", "docs", "document", "documents", "word"}},
            {spreadsheet, {"sheet", "sheets", "spreadsheet", "excel", "xls", "csv"}},
            {presentation, {"slide", "slides", "presentation", "deck", "keynote", "powerpoint", "ppt"}},
            {text, {"text", "txt", "note", "notes", "markdown", "md"}},
            {code, {"code", "source", "script"}},
            {audio, {"audio", "sound", "music"}},
            {video, {"video", "movie"}},
            {archive, {"archive", "zip"}},
        };
        std::map<std::string, FileKind> out;
        for (const auto& [kind, list] : words) {
            // FileKind has no default constructor, so out[word] would not compile. emplace() also
            // keeps the first kind if a word is ever listed twice.
            for (const std::string& word : list) out.emplace(word, kind);
        }
        return out;
    }();
    return map;
}

const std::set<std::string>& FileKind::knownExtensions() {
    static const std::set<std::string> set = extensionsOfKinds(true);
    return set;
}

const std::set<std::string>& FileKind::suggestibleExtensions() {
    static const std::set<std::string> set = extensionsOfKinds(false);
    return set;
}

}  // namespace quarn
