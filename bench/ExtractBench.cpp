// Throughput of the zip reader and the Office text collector, each beside
// zlib's own raw inflate of the same bytes in the same run.
//   Docx*:    a docx whose word/document.xml is 5 MB (MB/s of XML).
//   Entry*:   one 20 MB deflated entry read through MiniZip (MB/s of output).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Extract/MiniZip.hpp"
#include "QuarnKit/Extract/XMLText.hpp"

namespace {

// Builds two compressible texts from fixed random seeds, deflates them, wraps each in a one-entry
// zip and times the readers against plain zlib on the same deflated bytes. The docx archive goes
// to a temporary file because its extractor is called with a path, while the other archive is held
// as an opened MiniZip. Each fixture is built on first use, ahead of the timed loop, and later
// benchmarks share it. Rates count uncompressed bytes, so the figures within a group can be set
// side by side.
constexpr std::size_t kDocumentBytes = 5u << 20;
constexpr std::size_t kEntryBytes = 20u << 20;

std::string words(std::mt19937& rng, int count) {
    // The literal is split after \x9F because a hex escape takes in every hex digit that follows:
    // joined, the "e" would be read as part of the escape.
    static const char* vocabulary[] = {"invoice", "quarterly", "report", "the", "of", "and", "meeting", "budget",
                                       "Stra\xC3\x9F" "e", "caf\xC3\xA9", "results", "2024", "draft", "team"};
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += vocabulary[rng() % std::size(vocabulary)];
    }
    return out;
}

// Grows whole paragraphs until `size` is reached, so the result runs over by part of a paragraph
// and the closing tags. Callers therefore count xml.size(), not the size they asked for. The fixed
// seed gives the same document on each run, which keeps figures comparable.
std::string documentXML(std::size_t size) {
    std::mt19937 rng(42);
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
    while (xml.size() < size) {
        xml += R"(<w:p><w:pPr><w:pStyle w:val="Normal"/></w:pPr>)";
        // `runs` is drawn once, in the loop's initializer, giving 1 to 4 runs a paragraph; each
        // run then gets 3 to 14 words. The space before the closing w:t keeps the last word of one
        // run apart from the first word of the next.
        for (int run = 0, runs = 1 + static_cast<int>(rng() % 4); run < runs; ++run) {
            xml += R"(<w:r><w:rPr><w:b/><w:sz w:val="24"/></w:rPr><w:t xml:space="preserve">)" +
                   words(rng, 3 + static_cast<int>(rng() % 12)) + " </w:t></w:r>";
        }
        xml += "</w:p>";
    }
    return xml + "</w:body></w:document>";
}

// Compresses in a single call, with the sizes passed as uInt, so `data` has to stay below 4 GB.
std::string rawDeflate(const std::string& data) {
    z_stream stream{};
    // Negative window bits leave out zlib's header and checksum trailer. A zip entry of method 8
    // holds just such a bare stream, and zlibInflate opens it with the same setting.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialized stream. It gives the worst-case size, so one deflate with
    // Z_FINISH has room to complete; the string is cut to total_out afterwards.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Appends the low `bytes` bytes of `value`, lowest first, as zip fields are stored. For example,
// 0x04034B50 in 4 bytes comes out as 50 4B 03 04, and 20 in 2 bytes as 14 00. `bytes` must not
// exceed 4, the width of the value.
void put(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// A one-entry archive holding `data` deflated under `name`.
std::string oneEntryZip(const std::string& name, const std::string& data, const std::string& deflated) {
    // The checksum covers the uncompressed data, and the same value goes into both the local
    // header and the directory record.
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                      static_cast<uInt>(data.size())));
    std::string zip;
    put(zip, 0x04034B50, 4), put(zip, 20, 2), put(zip, 0, 2), put(zip, 8, 2), put(zip, 0, 4), put(zip, crc, 4);
    put(zip, static_cast<std::uint32_t>(deflated.size()), 4), put(zip, static_cast<std::uint32_t>(data.size()), 4);
    put(zip, static_cast<std::uint32_t>(name.size()), 2), put(zip, 0, 2);
    zip += name + deflated;
    // The directory starts right after the entry, and the end record must give that offset. The
    // local header is 30 bytes and "word/document.xml" 17, so here it is 47 plus the deflated
    // size.
    const auto directory = static_cast<std::uint32_t>(zip.size());
    put(zip, 0x02014B50, 4), put(zip, 20, 2), put(zip, 20, 2), put(zip, 0, 2), put(zip, 8, 2), put(zip, 0, 4);
    put(zip, crc, 4), put(zip, static_cast<std::uint32_t>(deflated.size()), 4);
    put(zip, static_cast<std::uint32_t>(data.size()), 4), put(zip, static_cast<std::uint32_t>(name.size()), 2);
    put(zip, 0, 2), put(zip, 0, 2), put(zip, 0, 2), put(zip, 0, 2), put(zip, 0, 4), put(zip, 0, 4);
    zip += name;
    // Taken after the name is appended, as the name belongs to the record: 46 fixed bytes plus 17
    // for "word/document.xml" make 63.
    const auto directorySize = static_cast<std::uint32_t>(zip.size()) - directory;
    put(zip, 0x06054B50, 4), put(zip, 0, 2), put(zip, 0, 2), put(zip, 1, 2), put(zip, 1, 2);
    put(zip, directorySize, 4), put(zip, directory, 4), put(zip, 0, 2);
    return zip;
}

// The reference: zlib's raw inflate into a buffer of the known size.
void zlibInflate(benchmark::State& state, const std::string& deflated, std::size_t size) {
    // Allocated once outside the loop, so the reference pays for inflating and for zlib's set-up
    // and tear-down, but not for output memory.
    std::string out(size, '\0');
    for (auto _ : state) {
        z_stream stream{};
        inflateInit2(&stream, -MAX_WBITS);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
        stream.avail_in = static_cast<uInt>(deflated.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        benchmark::DoNotOptimize(inflate(&stream, Z_FINISH));
        inflateEnd(&stream);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Members initialize in the order declared: `deflated` reads `xml`, and the constructor body needs
// both and `path`. Changing the order would compress a string that does not exist yet.
struct Docx {
    std::string xml = documentXML(kDocumentBytes);
    std::string deflated = rawDeflate(xml);
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("quarn-bench-" + std::to_string(::getpid()) + ".docx");
    Docx() {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before a benchmark opens it.
        std::ofstream(path, std::ios::binary) << oneEntryZip("word/document.xml", xml, deflated);
    }
    ~Docx() { std::filesystem::remove(path); }
};

const Docx& docx() {
    static const Docx fixture;
    return fixture;
}

struct Entry {
    std::string data;
    std::string deflated;
    quarn::MiniZip archive;
};

const Entry& entry() {
    static const Entry fixture = [] {
        std::mt19937 rng(7);
        std::string data;
        while (data.size() < kEntryBytes) data += "<row><c><v>" + words(rng, 6) + "</v></c></row>\n";
        // Cuts the last row short so the entry is exactly 20 MB. The text need not stay
        // well-formed, as it is only inflated here, not parsed.
        data.resize(kEntryBytes);
        std::string deflated = rawDeflate(data);
        auto archive = quarn::MiniZip::fromBytes(oneEntryZip("xl/worksheets/sheet1.xml", data, deflated));
        // The moves come last because the archive is built from `data` and `deflated` above.
        return Entry{std::move(data), std::move(deflated), std::move(*archive)};
    }();
    return fixture;
}

void DocxExtract(benchmark::State& state) {
    const Docx& d = docx();
    for (auto _ : state) benchmark::DoNotOptimize(quarn::Extractor::docx(d.path));
    // Counts the XML's bytes, not the smaller docx file's, to match the other two Docx figures.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.xml.size()));
}

void DocxXMLCollect(benchmark::State& state) {
    const Docx& d = docx();
    // Starts from XML already in memory, so this figure holds the collector's work without any
    // unzipping.
    for (auto _ : state) benchmark::DoNotOptimize(quarn::XMLText::collect(d.xml, {"w:t"}, {"w:p"}));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.xml.size()));
}

void DocxZlibInflate(benchmark::State& state) { zlibInflate(state, docx().deflated, docx().xml.size()); }

void EntryMiniZipRead(benchmark::State& state) {
    const Entry& e = entry();
    for (auto _ : state) benchmark::DoNotOptimize(e.archive.read("xl/worksheets/sheet1.xml"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * e.data.size()));
}

void EntryZlibInflate(benchmark::State& state) { zlibInflate(state, entry().deflated, entry().data.size()); }

BENCHMARK(DocxExtract)->Unit(benchmark::kMillisecond);
BENCHMARK(DocxXMLCollect)->Unit(benchmark::kMillisecond);
BENCHMARK(DocxZlibInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(EntryMiniZipRead)->Unit(benchmark::kMillisecond);
BENCHMARK(EntryZlibInflate)->Unit(benchmark::kMillisecond);

}  // namespace
