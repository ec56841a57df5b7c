/*
 * Renders page specs into a PDF held in a string, which cairo fills through a stream callback
 * while the surface is alive. Each page is sized, painted and closed before the next one begins.
 * The output is complete only once the surface is finished, and cairo's errors are checked at that
 * point.
 */
#include "support/PdfFixtures.hpp"

#include <cairo-pdf.h>
#include <cairo.h>

#include <stdexcept>

#include "support/FontCaches.hpp"

namespace quarn::test {
namespace {

cairo_status_t appendTo(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void drawText(cairo_t* cr, const std::string& text) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    releaseFontCachesAtExit();
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    // Starts 72 units, one inch, from the top and left edges, with baselines 16 units apart: 72,
    // 88, 104. Nothing wraps or moves to a new page, so long text runs off the edge.
    double y = 72;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        cairo_move_to(cr, 72, y);
        cairo_show_text(cr, line.c_str());
        y += 16;
        start = end + 1;
    }
}

void drawPicture(cairo_t* cr, const Bitmap& picture, double width, double height) {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height);
    // cairo requires a flush before its pixels are touched directly and mark_dirty afterwards, so
    // that it doesn't go on using stale content.
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.rgba.data() + y * picture.bytesPerRow() + x * 4;
            // The stride is in bytes, so the row offset is added before the cast to 32-bit pixels.
            // Each pixel is a native word with red in bits 16 to 23: (255, 128, 0) becomes
            // 0xFFFF8000.
            auto* out = reinterpret_cast<std::uint32_t*>(data + y * stride) + x;
            *out = 0xFF000000u | static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
        }
    }
    cairo_surface_mark_dirty(image);
    cairo_save(cr);
    // Each axis has its own factor, so the picture fills the page even if that distorts it; 200
    // pixels across 612 units scale by 3.06. The surrounding save and restore keep the scale away
    // from text drawn later.
    cairo_scale(cr, width / picture.width, height / picture.height);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);
}

}  // namespace

std::string pdfOf(const std::vector<PdfPageSpec>& pages) {
    std::string out;
    // cairo wants a size when the surface is created, though each page sets its own below. The
    // fallback of 612 by 792 serves an empty list.
    double firstWidth = pages.empty() ? 612 : pages.front().width;
    double firstHeight = pages.empty() ? 792 : pages.front().height;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendTo, &out, firstWidth, firstHeight);
    cairo_t* cr = cairo_create(surface);
    for (const auto& page : pages) {
        // The size has to be set before anything is drawn on the page. The picture goes first so
        // that text lands on top of it.
        cairo_pdf_surface_set_size(surface, page.width, page.height);
        if (page.picture) drawPicture(cr, *page.picture, page.width, page.height);
        if (!page.text.empty()) drawText(cr, page.text);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing writes the rest of the file into out, so the status is read after it, and before
    // the surface is destroyed.
    cairo_surface_finish(surface);
    cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("pdfOf: cairo failed");
    return out;
}

// Each element is a default PdfPageSpec, 612 by 792. The count must not be negative, as the cast
// would make it enormous.
std::vector<PdfPageSpec> blankPages(int count) { return std::vector<PdfPageSpec>(static_cast<std::size_t>(count)); }

}  // namespace quarn::test
