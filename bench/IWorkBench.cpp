// Snappy decoding of iWork archive data: our decoder beside libsnappy on the
// same 20 MB, cut into 64 KiB blocks as iWork writes them. Figures are MB/s of
// decoded bytes.
#include <benchmark/benchmark.h>

#include <random>
#include <snappy.h>
#include <string>
#include <vector>

#include "QuarnKit/Extract/IWA.hpp"
#include "QuarnKit/Extract/Snappy.hpp"

namespace {

// 20,000,000 bytes in 65,536-byte blocks make 306 blocks: 305 full ones and a last one of 11,520
// bytes.
constexpr std::size_t kStreamBytes = 20'000'000;
constexpr std::size_t kBlockBytes = 64 * 1024;

// Writes seven bits per byte, lowest group first, with the high bit set on every byte but the
// last. 300 becomes 0xAC 0x02; zero still writes one byte.
void appendVarint(std::string& out, std::uint64_t value) {
    for (; value >= 0x80; value >>= 7) out += static_cast<char>((value & 0x7F) | 0x80);
    out += static_cast<char>(value);
}

// The low three bits of the key hold wire type 2, a length-prefixed value. Field 3 gives 3 << 3 |
// 2 = 26, then the length, then the bytes.
void appendBytesField(std::string& out, unsigned field, std::string_view value) {
    appendVarint(out, field << 3 | 2);
    appendVarint(out, value.size());
    out += value;
}

// An archive stream shaped like a document's: archives of a few messages each,
// text messages of sentences among messages of references and numbers.
std::string archiveStream() {
    static const char* kWords[] = {"the", "quarterly", "budget", "report", "shows", "growth", "in",
                                   "revenue", "and", "costs", "for", "each", "region", "team",
                                   "project", "Q3", "2024", "summary", "notes", "slide"};
    // The fixed seed makes every run compress and decode the same stream, so figures from two runs
    // can be compared.
    std::mt19937 rng(42);
    std::string stream;
    while (stream.size() < kStreamBytes) {
        std::string text;
        appendVarint(text, 1 << 3);
        appendVarint(text, rng() % 100000);
        std::string sentence;
        for (int i = 0, n = 8 + int(rng() % 40); i < n; ++i) sentence += std::string(kWords[rng() % 20]) + " ";
        appendBytesField(text, 3, sentence);
        std::string refs;
        for (int i = 0; i < 12; ++i) {
            // A bare shift leaves wire type 0, a varint value. The references lie between 100,000
            // and 104,999 and take three bytes each, so with its one-byte key each entry is four
            // bytes and refs is 48.
            appendVarint(refs, 2 << 3);
            appendVarint(refs, rng() % 5000 + 100000);
        }
        std::string header;
        appendVarint(header, 1 << 3);
        appendVarint(header, rng() % 100000);
        // The header lists the payload sizes in this order, so it must match the order in which
        // text and refs are appended to the stream below.
        for (const std::string* payload : {&text, &refs}) {
            std::string info;
            appendVarint(info, 1 << 3);
            appendVarint(info, payload == &text ? 2001 : 3002);
            appendVarint(info, 3 << 3);
            appendVarint(info, payload->size());
            appendBytesField(header, 2, info);
        }
        // This length covers the header alone; the payload lengths stand inside it.
        appendVarint(stream, header.size());
        stream += header + text + refs;
    }
    // Cuts the last archive short to reach the exact size. Snappy treats its input as plain bytes,
    // so a broken message does no harm here.
    stream.resize(kStreamBytes);
    return stream;
}

struct Blocks {
    std::string bytes;                                   // the blocks back to back
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // each block's [start, end)
    std::size_t decodedBytes = 0;
};

const Blocks& blocks() {
    // Built on the first call and shared by the three benchmarks. Each of them calls blocks()
    // before its timed loop, so compression is not in the figures.
    static const Blocks b = [] {
        Blocks out;
        const std::string stream = archiveStream();
        out.decodedBytes = stream.size();
        for (std::size_t p = 0; p < stream.size(); p += kBlockBytes) {
            std::string block;
            snappy::Compress(stream.data() + p, std::min(kBlockBytes, stream.size() - p), &block);
            // The range must be recorded before the block is appended, while bytes.size() is still
            // the block's start.
            out.ranges.emplace_back(out.bytes.size(), out.bytes.size() + block.size());
            out.bytes += block;
        }
        return out;
    }();
    return b;
}

void BM_QuarnSnappy(benchmark::State& state) {
    const Blocks& b = blocks();
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (auto [start, end] : b.ranges) {
            if (!quarn::Snappy::decode(b.bytes, start, end, out, b.decodedBytes)) state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * b.decodedBytes));
}

void BM_LibSnappy(benchmark::State& state) {
    const Blocks& b = blocks();
    // RawUncompress writes into memory the caller provides, so the whole output is sized up front
    // and `at` moves on by each block's decoded length.
    std::string out(b.decodedBytes, '\0');
    for (auto _ : state) {
        std::size_t at = 0;
        for (auto [start, end] : b.ranges) {
            std::size_t length = 0;
            snappy::GetUncompressedLength(b.bytes.data() + start, end - start, &length);
            if (!snappy::RawUncompress(b.bytes.data() + start, end - start, out.data() + at)) {
                state.SkipWithError("decode failed");
            }
            at += length;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * b.decodedBytes));
}

// The whole archive-file path: chunk framing as well as the blocks.
void BM_QuarnInflateFile(benchmark::State& state) {
    const Blocks& b = blocks();
    std::string file;
    for (auto [start, end] : b.ranges) {
        const std::size_t n = end - start;
        file += '\0';
        // Each block gets a four-byte header: a zero byte, then the compressed length in three
        // bytes, lowest first. A length of 70,000 (0x011170) is written as 70 11 01.
        for (int i = 0; i < 3; ++i) file += static_cast<char>(n >> (8 * i));
        file.append(b.bytes, start, n);
    }
    for (auto _ : state) benchmark::DoNotOptimize(quarn::IWA::inflate(file, 0x3000000));
    state.SetBytesProcessed(std::int64_t(state.iterations() * b.decodedBytes));
}

BENCHMARK(BM_QuarnSnappy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibSnappy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuarnInflateFile)->Unit(benchmark::kMillisecond);

}  // namespace
