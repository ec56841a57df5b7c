// Extractor: turns one file into an Extraction, its text and a few facts about
// how the text was obtained. The dispatch chooses a reader by the file's
// lower-cased extension; each reader lives in a file of its own.
//
// Invariants:
//   1. Nothing here throws or reports. A file that cannot be read, is damaged
//      or is of an unsupported kind yields the empty extraction (a
//      default-constructed Extraction); the caller decides what to store.
//   2. Only regular files are read, with read(2): a FIFO, socket or device
//      named like a document yields the empty extraction (or a sniff that
//      answers false) without blocking. Symbolic links are not followed.
//   3. Extension sets hold lower-case entries without the dot; folder names
//      of skippedDirectories() are compared exactly.
//
// Thread safety: no mutable state. The sets are built once on first use under
// a once-only guard and only read afterwards; any number of extractions may
// run at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Platform/Imaging/Bitmap.hpp"

namespace quarn {

// What a reader made of one file. Default-constructed, it is the empty
// extraction.
struct Extraction {
    std::string text;                  // the file's text, in reading order
    int ocrChars = 0;                  // characters of recognised text, trimmed
    bool usedOCR = false;              // text recognition was run
    bool isImage = false;              // a picture: raster, SVG, Lottie
    int pages = 0;                     // PDF pages or presentation slides
    std::vector<std::string> sceneLabels;  // image-classification labels, best first
    std::vector<int> imageOnlyPages;       // zero-based PDF pages that hold only a picture

    bool operator==(const Extraction&) const = default;
};

// Bounds on the work one file may cost its reader, whatever the file holds.
// Default: the bounds the indexer runs with; tests scale them down.
struct ExtractLimits {
    // The most bytes of text one file contributes (default 32 MiB). Readers
    // stop collecting there; the text is cut on a character boundary.
    std::size_t textBytes = std::size_t{32} << 20;
    // The most bytes the members of one zip container (docx, xlsx, pptx)
    // inflate to, all together (default 256 MiB); the rest is not read.
    std::uint64_t containerBytes = std::uint64_t{256} << 20;
    // The most bytes the content streams of one PDF page may decode to
    // (default 1 MiB; Poppler's text layout of a page of overlapping words
    // grows faster than its content: 1 MB takes about 10 s). A page past it
    // is skipped.
    std::size_t pdfPageContentBytes = std::size_t{1} << 20;
    // Seconds a PDF's reading may take (default 30), checked between pages:
    // once past, no further page is read or rendered.
    double pdfSeconds = 30;
    // The clock the PDF's time budget reads, in seconds; empty: a monotonic
    // clock.
    std::function<double()> clock;
    // Receives the text as a reader gets it, piece by piece (the PDF reader:
    // each page's text layer); the pieces in order are a prefix of the
    // extraction's text. Empty: none is passed on. A helper process streams
    // them, so that a file stopped at its deadline keeps what was read.
    std::function<void(std::string_view)> onText;
};

namespace Extractor {

using Set = std::unordered_set<std::string>;

// The byte limit the dispatch passes to the plain-text and iWork readers.
inline constexpr std::size_t kTextLimit = 512'000;

// ---- File kinds -------------------------------------------------------------

// Folder names the crawl never enters (32, compared exactly).
const Set& skippedDirectories();
// Prose and data formats read as text (13).
const Set& documentTextExtensions();
// documentTextExtensions() and SourceFiles::readable().
const Set& plainTextExtensions();
// Raster images (10).
const Set& imageExtensions();
// Office Open XML: docx, xlsx, pptx.
const Set& officeExtensions();
// iWork documents: pages, numbers, key (packages or flat zip files).
const Set& iWorkExtensions();

// Whether the dispatch reads the file at `path`, decided by its lower-cased
// extension (an iWork extension also needs isIWorkContainer()), or, for a
// name without one, by SourceFiles::isReadable(). Reads at most 4 bytes.
[[nodiscard]] bool canExtract(const std::filesystem::path& path);

// True iff `path` is a folder with an entry named "Index" directly inside it,
// or a regular file that starts with the zip signature "PK\3\4". Anything
// else (a FIFO, a device, a missing file) answers false without being opened
// for reading.
[[nodiscard]] bool isIWorkContainer(const std::filesystem::path& path);

// True iff the first 2,048 bytes of the regular file at `path` look like a
// Lottie animation (Lottie::looksLikeLottie). False for anything unreadable
// or not a regular file, which is never opened for reading.
[[nodiscard]] bool isLottieJSON(const std::filesystem::path& path);

// ---- Readers behind the dispatch --------------------------------------------

// Plain text and RTF. The first `limit` bytes, less a UTF-8 sequence split by
// the cut, decoded as UTF-8 or else as ISO Latin-1; the empty extraction when
// the file cannot be read or holds a zero byte within its first 4,096 bytes.
// An ".rtf" file is read whole through RichText, whose text is cut at
// `maxText` bytes; when that fails the decoded prefix stands. Only `text` is
// set.
[[nodiscard]] Extraction plain(const std::filesystem::path& path, std::size_t limit,
                               std::size_t maxText = ExtractLimits{}.textBytes);

// Office Open XML readers: the text of "word/document.xml", of the shared
// strings and first 10 worksheets, or of the slides (with `pages` = slides).
// Reading stops at `limits.textBytes` of text or `limits.containerBytes` of
// inflated parts, whichever comes first.
[[nodiscard]] Extraction docx(const std::filesystem::path& path, const ExtractLimits& limits = {});
[[nodiscard]] Extraction xlsx(const std::filesystem::path& path, const ExtractLimits& limits = {});
[[nodiscard]] Extraction pptx(const std::filesystem::path& path, const ExtractLimits& limits = {});

// The number in a slide entry's name: the first run of numeric characters
// read as a decimal integer; 0 without one, or when the run holds non-ASCII
// numerals or does not fit 64 bits.
[[nodiscard]] std::int64_t slideNumber(std::string_view name);

// ---- Pictures, PDF and the dispatch ------------------------------------------
// Text recognition and classification run on the calling thread's engines
// (Platform/TextRecognition, Platform/ImageClassification); the first
// recognition on a thread starts its engine, which takes about a second.

// The text of any supported file, through the reader its lower-cased
// extension selects (PDF, Office, iWork, SVG, Lottie, raster image, plain
// text, or a known build-file name without extension); the empty extraction
// for anything else. `maxOCRPages` goes to the PDF reader. No file yields
// more than `limits.textBytes` of text.
[[nodiscard]] Extraction extract(const std::filesystem::path& path, int maxOCRPages,
                                 const ExtractLimits& limits = {});

// A PDF's text layer, each page followed by "\n"; pages with fewer than 40
// characters of text are rendered and recognised, and where recognition
// finds little, classified. At most `maxOCRPages` such pages count and at
// most 4 x `maxOCRPages` are rendered; 0 or less renders none. A page whose
// content streams decode past `limits.pdfPageContentBytes` is taken as
// empty and never rendered; reading stops once `limits.pdfSeconds` have
// passed or at `limits.textBytes` of page text. `pages` is always the
// document's page count.
[[nodiscard]] Extraction pdf(const std::filesystem::path& path, int maxOCRPages,
                             const ExtractLimits& limits = {});

// A raster image: its recognised text (usedOCR and isImage always set) and
// its scene labels; recognition and classification run at the same time.
[[nodiscard]] Extraction image(const std::filesystem::path& path);

// An SVG drawing of fewer than 8,000,000 bytes: the text of its title, desc,
// text and tspan elements, trimmed, and the scene labels of a 320-pixel
// rendering; isImage is always set. No text recognition is run.
[[nodiscard]] Extraction svg(const std::filesystem::path& path);

// The recognised text of the image file at `path`, lines joined by "\n";
// empty on any failure. Photographs above 16 megapixels are scaled down first.
[[nodiscard]] std::string ocrText(const std::filesystem::path& path);

// Classification labels of an image file or a bitmap: confidence at least
// `minConfidence`, best first, at most `limit`; empty on any failure and,
// for a bitmap, without a request when it is smaller than 1 by 1 pixel.
[[nodiscard]] std::vector<std::string> sceneLabels(const std::filesystem::path& path, float minConfidence,
                                                   int limit);
[[nodiscard]] std::vector<std::string> sceneLabels(const Bitmap& bitmap, float minConfidence, int limit);

// The languages every recognition uses: all that the recogniser has
// installed, read once on first use and kept for the process's life.
const std::vector<std::string>& ocrLanguages();

}  // namespace Extractor
}  // namespace quarn
