/*
 * Builds zip, PDF, PNG and SVG documents in memory and returns their bytes as strings. Large
 * repeated content goes through deflateRepeated, which feeds a Deflater block by block. The
 * compressed result is then wrapped by the zip helpers, the PDF object writer or the PNG chunk
 * writer, each of which adds the sizes or offsets its format needs. The SVG drawings are plain
 * text and skip compression.
 */
#include "support/HostileFiles.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include <zlib.h>

#include "support/ZipWriter.hpp"

namespace quarn::test {
namespace {

class Deflater {
public:
    // Negative window bits make zlib write bare DEFLATE, as zip entries hold it; positive ones add
    // the zlib header and checksum that PDF's FlateDecode and PNG's IDAT expect.
    explicit Deflater(Deflate format) {
        const int bits = format == Deflate::Raw ? -MAX_WBITS : MAX_WBITS;
        if (deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, bits, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("deflateInit2 failed");
        }
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // A full output buffer may mean that zlib has more to give, so the loop runs until a pass
    // leaves room in the buffer and no input. avail_in is a 32-bit count on common platforms, so
    // one piece must stay below 4 GiB; larger content has to arrive in several calls.
    void write(std::string_view data, int flush = Z_NO_FLUSH) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        stream_.avail_in = static_cast<uInt>(data.size());
        char buffer[1 << 16];
        do {
            stream_.next_out = reinterpret_cast<Bytef*>(buffer);
            stream_.avail_out = sizeof buffer;
            ::deflate(&stream_, flush);
            out_.append(buffer, sizeof buffer - stream_.avail_out);
        } while (stream_.avail_out == 0 || stream_.avail_in > 0);
    }

    // Moves the output away, so it is callable on an rvalue only: nothing may be written after it.
    std::string finish() && {
        write({}, Z_FINISH);
        return std::move(out_);
    }

    // The stream so far with no last block, then a block of the reserved
    // type: it inflates in full and then fails.
    std::string damaged() && {
        // The sync flush ends on a byte boundary, so the added byte is read as a new block header.
        // The low three bits of 0xFF are a last-block flag of 1 and block type 3.
        write({}, Z_SYNC_FLUSH);
        return std::move(out_) + '\xFF';
    }

private:
    // Must start zeroed: null allocator fields tell deflateInit2 to use zlib's own allocation
    // functions.
    z_stream stream_{};
    std::string out_;
};

// A zip whose entries named `names` all share the one stream `payload`, which
// inflates to `size` bytes.
std::string aliasingZip(const std::vector<std::string>& names, const std::string& payload, std::size_t size) {
    // The first entry carries the payload; the later ones carry none and point their directory
    // records at offset 0, the first entry's local header. The compressed size is set by hand for
    // each, because an empty payload does not show it. With three names the stream is stored once
    // but listed three times. Both sizes are 32-bit fields, so they must stay below 4 GiB.
    ZipWriter zip;
    for (std::size_t i = 0; i < names.size(); ++i) {
        zip.add(names[i], "", [&](ZipWriter::Entry& e) {
            e.uncompressedSize = static_cast<std::uint32_t>(size);
            e.compressedSize = static_cast<std::uint32_t>(payload.size());
            if (i == 0) {
                e.payload = payload;
            } else {
                e.payload = "";
                e.localHeaderOffset = 0;
            }
        });
    }
    return zip.bytes();
}

std::string honestZip(const std::string& name, const std::string& payload, std::size_t size) {
    ZipWriter zip;
    zip.add(name, "", [&](ZipWriter::Entry& e) {
        e.uncompressedSize = static_cast<std::uint32_t>(size);
        e.payload = payload;
    });
    return zip.bytes();
}

// Text operators that fill a page with lines of words and return to its top,
// so that every repetition shows its words again.
std::string screenOfLines() {
    // 59 lines at the leading of 12 that textContent sets move the position down by 708, and the
    // closing Td moves it up by the same amount. Starting at y 708, the lines run down to y 12 and
    // the next repetition starts at 708 again. A change to the line count or the leading has to
    // change the 708 too.
    std::string out;
    for (int line = 0; line < 59; ++line) out += "(The quick brown fox jumps over the lazy dog again) Tj T*\n";
    return out + "0 708 Td\n";
}

}  // namespace

// Compresses about 1 MiB at a time, so memory use follows the compressed size. `unit` must not be
// empty: the fill loop would never end and the remainder would divide by zero.
std::string deflateRepeated(std::string_view prefix, std::string_view unit, std::size_t total,
                            std::string_view suffix, Deflate format) {
    Deflater deflater(format);
    deflater.write(prefix);
    std::string block;
    while (block.size() < (std::size_t{1} << 20)) block += unit;  // whole copies only
    // Both the rounded total and the block are multiples of the unit, so no cut falls inside a
    // copy. With the 6-byte "<w:p/>" and a total of 20, left starts at 18 and three copies are
    // written; a total below 6 writes none.
    for (std::size_t left = total - total % unit.size(); left > 0;) {
        const std::size_t take = std::min(left, block.size());
        deflater.write(std::string_view(block).substr(0, take));
        left -= take;
    }
    deflater.write(suffix);
    return std::move(deflater).finish();
}

// A reader that inflates per entry does the work once per slide, while the archive stores the
// stream once: 100 slides of 1 MB ask for 100 MB.
std::string overlappingPptx(int slides, std::size_t slideBytes) {
    const std::string stream = deflateRepeated("<p:sld><p:txBody>", "<a:p><a:r><a:t>slide words</a:t></a:r></a:p>",
                                               slideBytes, "</p:txBody></p:sld>");
    std::vector<std::string> names;
    for (int i = 1; i <= slides; ++i) names.push_back("ppt/slides/slide" + std::to_string(i) + ".xml");
    return aliasingZip(names, stream, slideBytes);
}

// The cells all sit in one row and carry no reference of their own. Each takes 19 bytes, so
// 1,900,000 bytes make a row of 100,000 cells.
std::string aliasedXlsx(int sheets, std::size_t sheetBytes) {
    const std::string stream =
        deflateRepeated("<worksheet><sheetData><row>", "<c><v>12345</v></c>", sheetBytes, "</row></sheetData></worksheet>");
    std::vector<std::string> names;
    for (int i = 1; i <= sheets; ++i) names.push_back("xl/worksheets/sheet" + std::to_string(i) + ".xml");
    return aliasingZip(names, stream, sheetBytes);
}

std::string largeDocx(std::size_t xmlBytes, DocxShape shape) {
    std::string unit;
    switch (shape) {
        case DocxShape::Paragraphs: {
            // The phrase has 31 bytes, so 130 copies make 4030 bytes of text and a unit of 4063
            // with its tags. A smaller `xmlBytes` leaves the body without a paragraph.
            std::string words;
            while (words.size() < 4000) words += "many words of a long paragraph ";
            unit = "<w:p><w:r><w:t>" + words + "</w:t></w:r></w:p>";
            break;
        }
        case DocxShape::EmptyParagraphs: unit = "<w:p/>"; break;
        case DocxShape::TinyRuns:
            unit = "<w:p>";
            // Runs 'a' to 'j': ten letters cost 241 bytes of XML, so the markup far outweighs the
            // text.
            for (char c = 'a'; c < 'k'; ++c) unit += std::string("<w:r><w:t>") + c + "</w:t></w:r>";
            unit += "</w:p>";
            break;
    }
    const std::string stream = deflateRepeated("<w:document><w:body>", unit, xmlBytes, "</w:body></w:document>");
    return honestZip("word/document.xml", stream, xmlBytes);
}

// Each repeated layer ends in a comma; the suffix supplies a last layer without one, which keeps
// the JSON valid even when no copy fits.
std::string largeLottie(std::size_t jsonBytes) {
    const std::string stream = deflateRepeated(R"({"v":"5.7","fr":30,"ip":0,"op":60,"nm":"Hostile","layers":[)",
                                               R"({"nm":"Harbour lights","ty":4,"ks":{"o":{"a":0,"k":[100,50,25]}}},)",
                                               jsonBytes, R"({"nm":"last","ty":4}]})");
    return honestZip("animations/a.json", stream, jsonBytes);
}

namespace {

// A PDF file of `objects` (object i + 1 each), the first being the catalogue.
std::string pdfFile(const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, since the cross-reference table holds the byte
        // position where each object starts. The first is at 9, the length of the header line.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // Entry 0 is the head of the free list, hence one entry more than there are objects, here and
    // in /Size.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        std::string number = std::to_string(offset);
        // Entries must be exactly 20 bytes long, as readers seek into the table by multiplication:
        // offset 9 becomes "0000000009 00000 n " and a newline.
        out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// /Length counts the data alone, not the line break before "endstream". No /Filter is added, so
// compressed data needs one in `keys`.
std::string streamObject(const std::string& keys, const std::string& data) {
    return "<< " + keys + "/Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// About `bytes` of text operators, deflated.
std::string textContent(std::size_t bytes) {
    // The prefix sets the leading and leaves the position at y 708, both of which the repeated
    // screen relies on. One screen is 3431 bytes; below that only "Page" is drawn.
    return deflateRepeated("BT /F1 10 Tf 12 TL 72 720 Td (Page) Tj T*\n", screenOfLines(), bytes, "ET\n",
                           Deflate::Zlib);
}

const std::string kFormKeys = "/Type /XObject /Subtype /Form /BBox [0 0 612 792] ";
const std::string kFontResources = "<< /Font << /F1 3 0 R >> >>";

// One page (object 4) with `pageKeys`, drawing `content` (object 5), then
// `extra` objects from 6 on; object 3 is a font.
std::string onePage(const std::string& pageKeys, const std::string& content, std::vector<std::string> extra) {
    // The order fixes the object numbers. Callers write references such as "6 0 R" as literals, so
    // a new object here would shift every extra one and break them.
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + pageKeys +
                                         " /Contents 5 0 R >>",
                                     streamObject("", content)};
    objects.insert(objects.end(), extra.begin(), extra.end());
    return pdfFile(objects);
}

// The name X0 is looked up in the resources of whichever stream holds these operators, so the same
// text can draw a different form at each level.
std::string repeatedDraws(int count) {
    std::string draws;
    for (int i = 0; i < count; ++i) draws += "/X0 Do\n";
    return draws;
}

}  // namespace

std::string pdfContentBomb(int pages, std::size_t contentBytes, PdfStream place) {
    const std::string content = textContent(contentBytes);
    std::vector<std::string> objects;  // object i + 1
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    // Holds the place of object 2, which the catalogue and the pages refer to, until the page
    // numbers are known.
    objects.push_back("");  // the page tree, once the kids are known
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const bool form = place == PdfStream::Form;
    const std::string formKeys = kFormKeys + "/Resources " + kFontResources + " ";
    objects.push_back("<< " + std::string(form ? formKeys : "") + "/Length " + std::to_string(content.size()) +
                      " /Filter /FlateDecode >>\nstream\n" + content + "\nendstream");
    // Object 5 draws the form. It is written in both modes, so pages start at object 6 either way,
    // though only Form pages refer to it.
    objects.push_back(streamObject("", "/X0 Do\n"));
    const std::string resources = form ? "<< /XObject << /X0 4 0 R >> >>" : kFontResources;
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources +
                          " /Contents " + (form ? "5" : "4") + " 0 R >>");
        // The page was just appended, so the object count is its number: 6 for the first page.
        kids += std::to_string(objects.size()) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return pdfFile(objects);
}

// The stream is stored once but run on each draw: 1000 draws of a 1 MB form make about 1 GB of
// operators to interpret. The form brings its own font, as the page's resources name only X0.
std::string pdfFormDrawnOften(int draws, std::size_t formBytes) {
    const std::string form = textContent(formBytes);
    return onePage("/Resources << /XObject << /X0 6 0 R >> >>", repeatedDraws(draws),
                   {"<< " + kFormKeys + "/Resources " + kFontResources + " /Filter /FlateDecode /Length " +
                    std::to_string(form.size()) + " >>\nstream\n" + form + "\nendstream"});
}

// The leaf is drawn fanOut to the power of levels times, while the file grows only with their
// product: 3 levels of 10 draw it 1000 times. `levels` must be at least 1, because the page refers
// to object 6 in any case.
std::string pdfFormFanOut(int levels, int fanOut) {
    std::vector<std::string> forms;  // level i is object 6 + i and draws level i + 1
    for (int level = 0; level < levels; ++level) {
        const bool last = level + 1 == levels;
        const std::string resources =
            last ? kFontResources : "<< /XObject << /X0 " + std::to_string(7 + level) + " 0 R >> >>";
        forms.push_back(streamObject(kFormKeys + "/Resources " + resources + " ",
                                     last ? "BT /F1 10 Tf 72 720 Td (leaf) Tj ET" : repeatedDraws(fanOut)));
    }
    return onePage("/Resources << /XObject << /X0 6 0 R >> >>", repeatedDraws(fanOut), forms);
}

// Object 6 is the annotation and 7 its appearance, so the large text is not reachable from the
// page's content stream. /Rect equals the form's /BBox, which leaves the appearance unscaled over
// the whole page.
std::string pdfAnnotationAppearance(std::size_t contentBytes) {
    const std::string appearance = textContent(contentBytes);
    return onePage("/Resources " + kFontResources + " /Annots [6 0 R]", "BT /F1 10 Tf 72 720 Td (Page) Tj ET",
                   {"<< /Type /Annot /Subtype /Square /Rect [0 0 612 792] /AP << /N 7 0 R >> >>",
                    "<< " + kFormKeys + "/Resources " + kFontResources + " /Filter /FlateDecode /Length " +
                        std::to_string(appearance.size()) + " >>\nstream\n" + appearance + "\nendstream"});
}

std::string pdfImageDrawnOften(int draws, int side) {
    // One byte per pixel, as 8-bit grey needs, and stored without a filter. The casts come before
    // the product because a side of 50000 gives 2,500,000,000, too much for a 32-bit int.
    const std::string pixels(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), '\x80');
    // PDF draws an image into the unit square; the matrix stretches that to the full 612 x 792
    // page, so each draw covers all of it.
    return onePage("/Resources << /XObject << /X0 6 0 R >> >>", "q 612 0 0 792 0 0 cm\n" + repeatedDraws(draws) + "Q",
                   {streamObject("/Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
                                     std::to_string(side) + " /ColorSpace /DeviceGray /BitsPerComponent 8 ",
                                 pixels)});
}

std::string failingMembersPptx(int members, std::size_t memberBytes) {
    Deflater deflater(Deflate::Raw);
    deflater.write("<p:sld><a:p><a:r><a:t>");
    std::string block;
    while (block.size() < (std::size_t{1} << 19)) block += "words ";
    // Writes whole blocks of 524,292 bytes, so the text can overshoot by up to one block:
    // 1,000,000 bytes asked for become 1,048,584.
    for (std::size_t written = 0; written < memberBytes; written += block.size()) deflater.write(block);
    const std::string payload = std::move(deflater).damaged();
    ZipWriter zip;
    for (int i = 1; i <= members; ++i) {
        zip.add("ppt/slides/slide" + std::to_string(i) + ".xml", "", [&](ZipWriter::Entry& e) {
            // Clamped so that a larger size cannot wrap to a small number in the 32-bit field.
            e.uncompressedSize = static_cast<std::uint32_t>(std::min<std::size_t>(memberBytes, 0xFFFFFFFF));
            e.payload = payload;
        });
    }
    return zip.bytes();
}

std::string nestedDocx(std::size_t depth) {
    // "<w:p>" is five bytes, so depth * 5 yields exactly `depth` copies. They follow the paragraph
    // the prefix opens, and the empty suffix leaves them all unclosed.
    const std::string document = deflateRepeated("<w:document><w:body><w:p><w:r><w:t>outside</w:t></w:r>",
                                                 "<w:p>", depth * 5, "");
    return honestZip("word/document.xml", document, depth * 5 + 60);
}

std::string zeroPng(unsigned width, unsigned height, int bitDepth, int colourType) {
    // Samples per pixel: 4 for RGBA, 3 for RGB, 2 for grey with alpha, 1 for grey or palette. A
    // row adds one leading filter byte, 0 for none, so 100 RGBA pixels of 8 bits take 401 bytes.
    // The division is exact only when samples times depth is a multiple of 8.
    const int samples = colourType == 6 ? 4 : colourType == 2 ? 3 : colourType == 4 ? 2 : 1;
    const std::size_t row = 1 + static_cast<std::size_t>(width) * static_cast<std::size_t>(samples * bitDepth / 8);
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    // The length field counts the data alone, while the CRC covers the type and the data.
    auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string body = type + data;
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
        return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
    };
    // The three zero bytes select the standard compression and filter methods and no interlacing,
    // and bring the header to its required 13 bytes.
    const std::string header = be32(width) + be32(height) + static_cast<char>(bitDepth) +
                               static_cast<char>(colourType) + std::string(3, '\0');
    // The total is a multiple of the row, so exactly `height` rows are written.
    const std::string pixels = deflateRepeated("", std::string(row, '\0'), row * height, "", Deflate::Zlib);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", pixels) + chunk("IEND", "");
}

std::string hostileSvg(SvgShape shape, long long n) {
    const std::string open = R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )svg"
                             R"svg(width="64" height="64">)svg";
    std::string body;
    // Appends one piece per index from 0 to n - 1, and nothing when n is zero or negative.
    auto times = [&](const std::function<std::string(long long)>& piece) {
        for (long long i = 0; i < n; ++i) body += piece(i);
    };
    const std::string number = std::to_string(n);
    switch (shape) {
        case SvgShape::ConvolveOrder:
            // The raw strings need a delimiter of their own because the drawings contain a closing
            // parenthesis followed by a quote, as in url(#f), which would end a plain one. Only
            // the number grows with n here, not the drawing.
            body = R"svg(<filter id="f"><feConvolveMatrix order=")svg" + number + R"svg(" kernelMatrix="1"/></filter>)svg"
                   R"svg(<rect width="9" height="9" filter="url(#f)"/>)svg";
            break;
        case SvgShape::Octaves:
            body = R"svg(<filter id="t"><feTurbulence baseFrequency="0.05" numOctaves=")svg" + number +
                   R"svg("/></filter><rect width="64" height="64" style="filter:url(#t)"/>)svg";
            break;
        case SvgShape::UseChain:
            body = R"svg(<rect id="u0" width="1" height="1"/>)svg";
            // Element i + 1 refers to element i, so with n = 3 drawing u3 leads through u2 and u1
            // to the rectangle u0.
            times([](long long i) {
                return "<use id=\"u" + std::to_string(i + 1) + "\" xlink:href=\"#u" + std::to_string(i) + "\"/>";
            });
            break;
        case SvgShape::MaskChain:
            // Mask i names mask i + 1, and the rectangle below enters the chain at m0. With n = 3
            // it runs through m1 and m2 to m3, which is not defined.
            times([](long long i) {
                return "<mask id=\"m" + std::to_string(i) + "\"><rect width=\"9\" height=\"9\" fill=\"white\" mask=\"url(#m" +
                       std::to_string(i + 1) + ")\"/></mask>";
            });
            body += R"svg(<rect width="9" height="9" mask="url(#m0)"/>)svg";
            break;
        case SvgShape::Nesting:
            times([](long long) { return std::string("<g>"); });
            body += R"svg(<rect width="1" height="1"/>)svg";
            times([](long long) { return std::string("</g>"); });
            break;
        case SvgShape::Blurs:
            body = R"svg(<filter id="b">)svg";
            // Without an "in" attribute each blur takes the previous one's result, which is what
            // chains them.
            times([](long long) { return std::string(R"svg(<feGaussianBlur stdDeviation="1"/>)svg"); });
            body += R"svg(</filter><rect width="64" height="64" filter="url(#b)"/>)svg";
            break;
        case SvgShape::Texts:
            // The remainder keeps each baseline within the 64-pixel height, however large n is.
            times([](long long i) { return "<text y=\"" + std::to_string(i % 64) + "\">word</text>"; });
            break;
    }
    return open + body + "</svg>";
}

}  // namespace quarn::test
