// PdfDocument: a PDF file held in memory (Poppler), its pages, their text
// layers, media boxes and renderings.
//
// The file is opened twice over the same bytes: through poppler-cpp for text
// and rendering, and through Poppler's core for the size checks that
// poppler-cpp does not offer.
//
// Poppler's own diagnostics (syntax warnings about damaged files) are
// silenced process-wide on first use.
//
// Thread safety: a document and its pages are used by one thread at a time;
// distinct documents may be used at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Imaging/Bitmap.hpp"

namespace poppler {
class document;
class page;
}  // namespace poppler
class PDFDoc;

namespace quarn {

class PdfPage;

class PdfDocument {
public:
    // The document whose file bytes are `bytes` (kept for the document's
    // life); nothing when they are not a PDF, are damaged beyond repair or
    // are encrypted with a password.
    static std::unique_ptr<PdfDocument> load(std::string bytes);

    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    int pageCount() const;

    // The page at zero-based `index`; nothing when the page cannot be fetched.
    std::unique_ptr<PdfPage> page(int index) const;

    // True iff drawing the page at zero-based `index` costs at most `limit`
    // bytes of decoded content, counted as drawn: its content streams and
    // its annotations' appearance streams, and a form XObject's work each
    // time it is drawn (nested forms to 8 levels); and draws at most 200
    // million image pixels and 10,000 images, each drawing counted. Reads no
    // more than it takes to find out. True for a page without content or one
    // that cannot be fetched, false when the core document could not be
    // opened. Pages whose answer is false should not be read: their text or
    // rendering parses all of it.
    bool contentFits(int index, std::size_t limit) const;

private:
    PdfDocument(std::string bytes, std::unique_ptr<poppler::document> document);

    // Destroyed in reverse order: core_ first, while the poppler-cpp document
    // still keeps Poppler's global settings alive, and bytes_ last.
    std::string bytes_;  // Poppler reads the file from here; it must outlive both documents
    std::unique_ptr<poppler::document> document_;
    std::unique_ptr<PDFDoc> core_;
};

struct PdfSize {
    double width = 0;
    double height = 0;
};

class PdfPage {
public:
    explicit PdfPage(std::unique_ptr<poppler::page> page);
    ~PdfPage();
    PdfPage(const PdfPage&) = delete;
    PdfPage& operator=(const PdfPage&) = delete;

    // The text layer in reading order, without Poppler's closing form feed;
    // empty when the page has none.
    std::string text() const;

    // The media box's size in PDF units (1/72 inch).
    PdfSize mediaBoxSize() const;

    // The page drawn on white into a `width` x `height` bitmap; nothing when
    // rendering fails.
    // Requires: width >= 1, height >= 1.
    std::optional<Bitmap> render(int width, int height) const;

private:
    std::unique_ptr<poppler::page> page_;
};

}  // namespace quarn
