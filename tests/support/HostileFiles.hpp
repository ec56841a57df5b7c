// HostileFiles: documents crafted to cost a reader far more work or memory
// than their size suggests, at any scale a caller asks for. Tests build them
// small, the benchmark builds them full size. The repeated content is
// compressed as it is generated, so building a file never holds its
// uncompressed bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::test {

enum class Deflate { Raw, Zlib };

// `prefix`, then as many whole copies of `unit` as fit in `total` bytes,
// then `suffix`, compressed as raw DEFLATE or as a zlib stream.
std::string deflateRepeated(std::string_view prefix, std::string_view unit, std::size_t total,
                            std::string_view suffix, Deflate format = Deflate::Raw);

// A pptx of `slides` slide entries whose central-directory records all point
// at one stream that inflates to `slideBytes` of slide XML.
std::string overlappingPptx(int slides, std::size_t slideBytes);

// An xlsx of `sheets` worksheet entries aliasing one stream of `sheetBytes`
// of cell values.
std::string aliasedXlsx(int sheets, std::size_t sheetBytes);

// The shapes of a docx whose "word/document.xml" is large.
enum class DocxShape {
    Paragraphs,       // paragraphs of one long run of words each
    EmptyParagraphs,  // nothing but empty paragraphs
    TinyRuns,         // one-letter runs, one paragraph per ten
};

// An honest docx whose document part inflates to about `xmlBytes`.
std::string largeDocx(std::size_t xmlBytes, DocxShape shape);

// A .lottie archive whose animation JSON inflates to about `jsonBytes`: a
// layer list of that size, each layer with an authored name.
std::string largeLottie(std::size_t jsonBytes);

// Where a PDF's large stream sits.
enum class PdfStream {
    Contents,  // the pages' content stream itself
    Form,      // a form XObject that the content draws with "Do"
};

// A PDF of `pages` pages that all draw one stream: the word "Page", then
// lines of words over and over, about `contentBytes` of text operators once
// inflated.
std::string pdfContentBomb(int pages, std::size_t contentBytes, PdfStream place = PdfStream::Contents);

}  // namespace quarn::test
