/*
 * Serialises queued entries into one ZIP byte string in a single pass. The adders only append to a
 * shared list, and nothing is encoded until the archive is asked for, so public fields may be set
 * in any order before that. Local headers and data go straight to the output while the matching
 * central-directory records gather in a second string, appended before the end record. Overridden
 * sizes, offsets and counts change the numbers written, not where the bytes are placed.
 */
#include "support/ZipWriter.hpp"

#include <stdexcept>

#include <zlib.h>

namespace quarn::test {
namespace {

// Writes the low byte first, as ZIP requires, and drops bits above the 16th: 0x12345 comes out as
// 45 23.
void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Low half first, so the signature 0x04034B50 becomes the bytes 50 4B 03 04, which start with
// "PK".
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::uint32_t crcOf(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

}  // namespace

ZipWriter& ZipWriter::add(Entry entry) {
    entries_.push_back(std::move(entry));
    return *this;
}

ZipWriter& ZipWriter::add(std::string name, std::string data, const std::function<void(Entry&)>& adjust) {
    Entry entry(std::move(name), std::move(data));
    // An empty std::function throws when called, hence the test. The entry arrives with method 8
    // unless the callback changes it.
    if (adjust) adjust(entry);
    return add(std::move(entry));
}

ZipWriter& ZipWriter::stored(std::string name, std::string data) {
    return add(Entry(std::move(name), std::move(data), 0));
}

ZipWriter& ZipWriter::deflated(std::string name, std::string data) {
    return add(Entry(std::move(name), std::move(data), 8));
}

std::string ZipWriter::deflate(const std::string& data) {
    z_stream stream{};
    // Negative window bits make zlib write raw DEFLATE, the form ZIP method 8 holds; positive ones
    // would add a zlib header and checksum.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // The bound is large enough for one Z_FINISH call to complete, so any result but Z_STREAM_END
    // counts as failure.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int rc = ::deflate(&stream, Z_FINISH);
    // Ends the stream before the result is tested, so that the throw does not leak zlib's state.
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(stream.total_out);
    return out;
}

std::string ZipWriter::bytes() const {
    std::string out = leading;
    std::string directory;
    for (const Entry& e : entries_) {
        // A payload override wins over the method. The compressed size then follows the payload,
        // while CRC and uncompressed size still follow `data`.
        const std::string payload = e.payload ? *e.payload : (e.method == 8 ? deflate(e.data) : e.data);
        const std::uint32_t crc = e.crc.value_or(crcOf(e.data));
        const auto realCompressed = static_cast<std::uint32_t>(payload.size());
        const auto realUncompressed = static_cast<std::uint32_t>(e.data.size());
        // Taken before the local header is written and counted from the first leading byte: 10
        // leading bytes put the first entry at 10.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t flags = e.dataDescriptor ? 0x0008 : 0;

        put32(out, e.badLocalSignature ? 0x04034B51 : 0x04034B50);
        put16(out, 20);
        put16(out, flags);
        put16(out, e.method);
        put32(out, 0);  // time and date
        put32(out, e.dataDescriptor ? 0 : crc);
        put32(out, e.dataDescriptor ? 0 : realCompressed);
        put32(out, e.dataDescriptor ? 0 : realUncompressed);
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, static_cast<std::uint32_t>(e.extra.size()));
        out += e.name;
        out += e.extra;
        out += payload;
        if (e.dataDescriptor) {
            put32(out, 0x08074B50);
            put32(out, crc);
            put32(out, realCompressed);
            put32(out, realUncompressed);
        }

        put32(directory, 0x02014B50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, flags);
        put16(directory, e.method);
        put32(directory, 0);
        put32(directory, crc);
        // Size overrides reach only this record; the local header or descriptor keeps the real
        // sizes, so the two can disagree.
        put32(directory, e.compressedSize.value_or(realCompressed));
        put32(directory, e.uncompressedSize.value_or(realUncompressed));
        put16(directory, static_cast<std::uint32_t>(e.name.size()));
        put16(directory, static_cast<std::uint32_t>(e.extra.size()));
        put16(directory, static_cast<std::uint32_t>(e.comment.size()));
        put16(directory, 0);  // disk number
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, e.localHeaderOffset.value_or(offset));
        directory += e.name;
        directory += e.extra;
        directory += e.comment;
    }
    const auto directoryStart = static_cast<std::uint32_t>(out.size());
    const auto count = static_cast<std::uint32_t>(omitDirectory ? 0 : entries_.size());
    if (!omitDirectory) out += directory;
    // Measured from the output, so it is 0 when the directory is omitted.
    const auto directorySize = static_cast<std::uint32_t>(out.size() - directoryStart);

    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, recordCount.value_or(count));
    put16(out, recordCount.value_or(count));
    put32(out, directorySize);
    put32(out, directoryOffset.value_or(directoryStart));
    put16(out, static_cast<std::uint32_t>(comment.size()));
    out += comment;
    out += trailing;
    return out;
}

}  // namespace quarn::test
