// PDF fixtures written with cairo's PDF surface.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Imaging/Bitmap.hpp"

namespace quarn::test {

struct PdfPageSpec {
    double width = 612;   // PDF units
    double height = 792;
    std::string text;     // drawn as real text (a text layer), one line per "\n"
    std::optional<Bitmap> picture;  // drawn as an image filling the page (no text layer)
};

// A PDF file with one page per spec, in order.
std::string pdfOf(const std::vector<PdfPageSpec>& pages);

// `count` pages with neither text nor picture.
std::vector<PdfPageSpec> blankPages(int count);

}  // namespace quarn::test
