#include "support/HostileFiles.hpp"

#include <stdexcept>
#include <vector>

#include <zlib.h>

#include "support/ZipWriter.hpp"

namespace quarn::test {
namespace {

class Deflater {
public:
    explicit Deflater(Deflate format) {
        const int bits = format == Deflate::Raw ? -MAX_WBITS : MAX_WBITS;
        if (deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, bits, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("deflateInit2 failed");
        }
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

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

    std::string finish() && {
        write({}, Z_FINISH);
        return std::move(out_);
    }

private:
    z_stream stream_{};
    std::string out_;
};

// A zip whose entries named `names` all share the one stream `payload`, which
// inflates to `size` bytes.
std::string aliasingZip(const std::vector<std::string>& names, const std::string& payload, std::size_t size) {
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
    std::string out;
    for (int line = 0; line < 59; ++line) out += "(The quick brown fox jumps over the lazy dog again) Tj T*\n";
    return out + "0 708 Td\n";
}

}  // namespace

std::string deflateRepeated(std::string_view prefix, std::string_view unit, std::size_t total,
                            std::string_view suffix, Deflate format) {
    Deflater deflater(format);
    deflater.write(prefix);
    std::string block;
    while (block.size() < (std::size_t{1} << 20)) block += unit;  // whole copies only
    for (std::size_t left = total - total % unit.size(); left > 0;) {
        const std::size_t take = std::min(left, block.size());
        deflater.write(std::string_view(block).substr(0, take));
        left -= take;
    }
    deflater.write(suffix);
    return std::move(deflater).finish();
}

std::string overlappingPptx(int slides, std::size_t slideBytes) {
    const std::string stream = deflateRepeated("<p:sld><p:txBody>", "<a:p><a:r><a:t>slide words</a:t></a:r></a:p>",
                                               slideBytes, "</p:txBody></p:sld>");
    std::vector<std::string> names;
    for (int i = 1; i <= slides; ++i) names.push_back("ppt/slides/slide" + std::to_string(i) + ".xml");
    return aliasingZip(names, stream, slideBytes);
}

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
            std::string words;
            while (words.size() < 4000) words += "many words of a long paragraph ";
            unit = "<w:p><w:r><w:t>" + words + "</w:t></w:r></w:p>";
            break;
        }
        case DocxShape::EmptyParagraphs: unit = "<w:p/>"; break;
        case DocxShape::TinyRuns:
            unit = "<w:p>";
            for (char c = 'a'; c < 'k'; ++c) unit += std::string("<w:r><w:t>") + c + "</w:t></w:r>";
            unit += "</w:p>";
            break;
    }
    const std::string stream = deflateRepeated("<w:document><w:body>", unit, xmlBytes, "</w:body></w:document>");
    return honestZip("word/document.xml", stream, xmlBytes);
}

std::string largeLottie(std::size_t jsonBytes) {
    const std::string stream = deflateRepeated(R"({"v":"5.7","fr":30,"ip":0,"op":60,"nm":"Hostile","layers":[)",
                                               R"({"nm":"Harbour lights","ty":4,"ks":{"o":{"a":0,"k":[100,50,25]}}},)",
                                               jsonBytes, R"({"nm":"last","ty":4}]})");
    return honestZip("animations/a.json", stream, jsonBytes);
}

std::string pdfContentBomb(int pages, std::size_t contentBytes, PdfStream place) {
    const std::string content = deflateRepeated("BT /F1 10 Tf 12 TL 72 720 Td (Page) Tj T*\n", screenOfLines(),
                                                contentBytes, "ET\n", Deflate::Zlib);
    std::vector<std::string> objects;  // object i + 1
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("");  // the page tree, once the kids are known
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const bool form = place == PdfStream::Form;
    const std::string formKeys = "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> ";
    objects.push_back("<< " + std::string(form ? formKeys : "") + "/Length " + std::to_string(content.size()) +
                      " /Filter /FlateDecode >>\nstream\n" + content + "\nendstream");
    const std::string draw = "/X0 Do\n";
    objects.push_back("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "\nendstream");
    const std::string resources = form ? "<< /XObject << /X0 4 0 R >> >>" : "<< /Font << /F1 3 0 R >> >>";
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources +
                          " /Contents " + (form ? "5" : "4") + " 0 R >>");
        kids += std::to_string(objects.size()) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        std::string number = std::to_string(offset);
        out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace quarn::test
