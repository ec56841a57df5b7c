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

// A one-page PDF that draws one form of about `formBytes` of text operators
// `draws` times.
std::string pdfFormDrawnOften(int draws, std::size_t formBytes);

// A one-page PDF whose page draws a form `fanOut` times, which draws the next
// level's form `fanOut` times, over `levels` levels.
std::string pdfFormFanOut(int levels, int fanOut);

// A one-page PDF of one word whose annotation's appearance stream holds about
// `contentBytes` of text operators.
std::string pdfAnnotationAppearance(std::size_t contentBytes);

// A one-page PDF without text that draws one grey `side` x `side` image
// `draws` times.
std::string pdfImageDrawnOften(int draws, int side);

// A pptx of `members` slides, each a stream of its own that inflates to about
// `memberBytes` of slide XML and then ends in a damaged block.
std::string failingMembersPptx(int members, std::size_t memberBytes);

// A docx whose document opens `depth` paragraphs, each inside the last,
// after one run of text ("outside").
std::string nestedDocx(std::size_t depth);

// A PNG of `width` x `height` zero pixels of `bitDepth` bits in the PNG
// colour type `colourType` (6: RGBA), honestly encoded.
std::string zeroPng(unsigned width, unsigned height, int bitDepth, int colourType);

// SVG drawings made to crash or stall a renderer, `n` measuring the attack.
enum class SvgShape {
    ConvolveOrder,  // one feConvolveMatrix of order n
    Octaves,        // one feTurbulence of n octaves
    UseChain,       // n <use> elements, each drawing the one before
    MaskChain,      // n masks, each masked by the next
    Nesting,        // n nested groups
    Blurs,          // one filter of n chained blurs
    Texts,          // n text elements
};
std::string hostileSvg(SvgShape shape, long long n);

}  // namespace quarn::test
