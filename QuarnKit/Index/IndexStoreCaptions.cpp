// Image and document-page captions: what the caption pass still has to do,
// how far it has got, and the caption saves.
#include <charconv>

#include "QuarnKit/Index/ChunkSource.hpp"
#include "QuarnKit/Index/IndexStore.hpp"

namespace quarn {
namespace {

// Image files: an image type identifier, or one of ten image extensions.
constexpr const char* kImageCondition =
    "(uttype LIKE 'public.image%' OR uttype IN ('public.png','public.jpeg','public.heic','public.tiff')\n"
    " OR lower(path) GLOB '*.png' OR lower(path) GLOB '*.jpg'\n"
    " OR lower(path) GLOB '*.jpeg' OR lower(path) GLOB '*.heic'\n"
    " OR lower(path) GLOB '*.heif' OR lower(path) GLOB '*.webp'\n"
    " OR lower(path) GLOB '*.gif' OR lower(path) GLOB '*.tiff'\n"
    " OR lower(path) GLOB '*.bmp' OR lower(path) GLOB '*.svg')";

// Both caption saves delete these chunks before writing new ones. The select also takes a file's
// 'scene' chunks, which neither save puts back.
constexpr const char* kSelectCaptionChunks =
    "SELECT id FROM chunks WHERE file_id = ? AND source IN ('caption', 'scene');";
// A file counts as untried only while caption is '' and caption_ms is 0. An empty caption saved
// with a latency of 40 therefore takes the file off the to-do queries, while one saved with 0
// leaves it on them.
constexpr const char* kUpdateCaption = "UPDATE files SET caption = ?, caption_ms = ? WHERE id = ?;";

// `piece` as a decimal integer with an optional sign; nothing when it is not
// one or does not fit.
std::optional<std::int64_t> decimal(std::string_view piece) {
    // from_chars reads a minus sign itself but no plus sign.
    bool plus = piece.starts_with('+');
    if (plus) piece.remove_prefix(1);
    // After a plus has been removed, a minus is left among the digits, so "+-5" fails the check
    // below instead of being read as -5.
    std::string_view digits = !plus && piece.starts_with('-') ? piece.substr(1) : piece;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Digits alone can still be too large for 64 bits; from_chars reports that through `error`.
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

// The page numbers of a caption_pages text: its ","-separated pieces that are
// decimal integers, in order.
std::vector<std::int64_t> pageNumbers(std::string_view list) {
    std::vector<std::int64_t> pages;
    // With "3,x,12" (size 6) `start` goes 0, 2, 4, 7 and the result is 3, 12. The "<=" lets an
    // empty list or the end after a trailing comma give one empty piece, which decimal() drops.
    for (std::size_t start = 0; start <= list.size();) {
        // Without a further comma find() returns npos; capping it at the size makes the last piece
        // end with the text and keeps `comma + 1` from wrapping to 0.
        std::size_t comma = std::min(list.find(',', start), list.size());
        if (std::optional<std::int64_t> page = decimal(list.substr(start, comma - start))) pages.push_back(*page);
        start = comma + 1;
    }
    return pages;
}

std::int64_t firstCount(const SQLiteDB& db, const std::string& sql) {
    std::vector<std::int64_t> counts = db.query(sql, {}, [](const Statement& r) { return r.integer(0); });
    return counts.empty() ? 0 : counts.front();
}

std::string joinedTexts(const std::vector<IndexStore::PageCaption>& captions) {
    std::string joined;
    for (std::size_t i = 0; i < captions.size(); ++i) {
        if (i) joined += ' ';
        joined += captions[i].text;
    }
    return joined;
}

}  // namespace

std::vector<IndexStore::FilePath> IndexStore::imagesNeedingCaption(std::int64_t limit) {
    return db_.query(std::string("SELECT id, path FROM files\nWHERE caption = '' AND caption_ms = 0 AND ") +
                         kImageCondition + "\nORDER BY size DESC LIMIT ?;",
                     {limit}, [](const Statement& r) { return FilePath{r.integer(0), r.text(1)}; });
}

// A file whose caption_pages holds text but no integer is still returned, with an empty page list.
std::vector<IndexStore::DocumentPages> IndexStore::documentPagesNeedingCaption(std::int64_t limit) {
    return db_.query(
        "SELECT id, path, caption_pages FROM files\nWHERE caption_pages != '' AND caption = '' AND caption_ms = 0\n"
        "ORDER BY size DESC LIMIT ?;",
        {limit},
        [](const Statement& r) { return DocumentPages{r.integer(0), r.text(1), pageNumbers(r.text(2))}; });
}

IndexStore::CaptionCounts IndexStore::captionCounts() {
    // The outer parentheses matter because AND binds tighter than OR: without them the second
    // count would take in every file with caption_pages, captioned or not.
    const std::string wrapped = std::string("(") + kImageCondition + " OR caption_pages != '')";
    return CaptionCounts{
        firstCount(db_, "SELECT COUNT(*) FROM files WHERE " + wrapped + ";"),
        firstCount(db_, "SELECT COUNT(*) FROM files WHERE caption != '' AND " + wrapped + ";"),
    };
}

// Covers the conditions of both to-do queries without their limits. An image that also has
// caption_pages counts once here, though both queries can return it.
std::int64_t IndexStore::captionsToTry() {
    return firstCount(db_, std::string("SELECT COUNT(*) FROM files WHERE caption = '' AND caption_ms = 0 AND (") +
                               kImageCondition + " OR caption_pages != '');");
}

void IndexStore::saveCaption(std::int64_t fileID, const std::string& caption, std::int64_t latencyMS,
                             const std::optional<std::vector<float>>& vector, const std::string& space,
                             const std::string& script) {
    db_.transaction([&] {
        // The delete comes first because it selects by file and source; run after the insert, it
        // would take the new caption chunk too.
        deleteChunksSelectedBy(kSelectCaptionChunks, fileID);
        db_.run(kUpdateCaption, {caption, latencyMS, fileID});
        insertDerivedChunk(fileID, ChunkSource::captionOrd, ChunkSource::caption, caption, script, vector, space);
    });
}

void IndexStore::savePageCaptions(std::int64_t fileID, const std::vector<PageCaption>& captions,
                                  std::int64_t latencyMS) {
    db_.transaction([&] {
        deleteChunksSelectedBy(kSelectCaptionChunks, fileID);
        // The file row keeps all page texts as one string, while the chunks below stay separate
        // per page, each with its own script, vector and space. With no captions the string is '',
        // and only a nonzero latency marks the file as tried.
        db_.run(kUpdateCaption, {joinedTexts(captions), latencyMS, fileID});
        for (const PageCaption& page : captions)
            insertDerivedChunk(fileID, ChunkSource::pageCaptionOrd(page.page), ChunkSource::caption, page.text,
                               page.script, page.vector, page.space);
    });
}

}  // namespace quarn
