// The preparation window of an indexing run: worker slots that extract, chunk,
// embed and outline files while the run's own thread writes finished ones.
#include <chrono>
#include <cstdio>
#include <exception>
#include <numeric>

#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Extract/Symbols.hpp"
#include "QuarnKit/Pipeline/Chunker.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "QuarnKit/Pipeline/TaskGroup.hpp"
#include "QuarnKit/Pipeline/TextEmbedding.hpp"
#include "QuarnKit/Support/Cancelled.hpp"
#include "QuarnKit/Support/Language/Script.hpp"
#include "QuarnKit/Support/PathNames.hpp"

namespace quarn {
namespace {

constexpr int kTargetTokens = 500;
constexpr double kOverlapRatio = 0.15;
constexpr std::size_t kMaxSymbolLines = 6000;
constexpr std::size_t kMaxOutlineChars = 1800;
constexpr int kProgressEvery = 25;

using SteadyClock = std::chrono::steady_clock;

std::int64_t millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

// "  ! <file name>: <error>" and a line feed, on standard error.
void reportFailure(const std::filesystem::path& url, const std::exception& error) {
    std::string line = "  ! ";
    line += PathNames::lastComponent(url.native());
    line += ": ";
    line += error.what();
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void Indexer::prepareAndWrite(const std::vector<HashedFile>& files, IndexReport& report,
                              const Progress& progress, const std::stop_token& stop) {
    const std::size_t slots =
        std::max<std::size_t>(1, std::min(files.size(), static_cast<std::size_t>(std::max(0, options_.concurrency))));
    std::vector<std::shared_ptr<TextEmbedding>> embedders;
    embedders.reserve(slots);
    for (std::size_t i = 0; i < slots; ++i) embedders.push_back(embedder_->forWorker());
    // Slot slots-1 is on top; the slot that finished last takes the next file.
    std::vector<std::size_t> freeSlots(slots);
    std::iota(freeSlots.begin(), freeSlots.end(), 0);
    std::size_t nextFile = 0;

    struct Finished {
        std::size_t slot;
        PreparedFile file;
    };
    // Declared after the embedders: its threads, which use them, are joined first.
    TaskGroup<Finished> workers(static_cast<int>(slots));
    auto launch = [&] {
        if (nextFile == files.size() || freeSlots.empty()) return;
        const std::size_t slot = freeSlots.back();
        freeSlots.pop_back();
        const HashedFile& file = files[nextFile++];
        TextEmbedding& embedder = *embedders[slot];
        workers.start([this, slot, &file, &embedder] { return Finished{slot, prepare(file, embedder)}; });
    };

    for (std::size_t i = 0; i < slots; ++i) launch();
    while (workers.pending() > 0) {
        Finished finished = workers.next();
        freeSlots.push_back(finished.slot);
        try {
            write(finished.file, report);
        } catch (const std::exception& error) {
            ++report.failed;
            if (options_.verbose) reportFailure(finished.file.url, error);
        }
        if ((report.indexed + report.skippedUnchanged + report.failed) % kProgressEvery == 0 && progress) {
            progress(report);
        }
        // The workers' destructor lets the preparations under way finish.
        if (stop.stop_requested()) throw Cancelled();
        launch();
    }
}

PreparedFile Indexer::prepare(const HashedFile& file, TextEmbedding& embedder) const {
    PreparedFile prepared;
    prepared.url = file.url;
    prepared.size = file.size;
    prepared.createdAt = file.createdAt;
    prepared.modifiedAt = file.modifiedAt;
    prepared.quickHash = file.quickHash;
    prepared.uttype = file.uttype;

    const auto extractStart = SteadyClock::now();
    Extraction extraction = Extractor::extract(file.url, options_.maxOCRPages);
    prepared.extractMS = millisecondsSince(extractStart);
    prepared.ocrChars = extraction.ocrChars;
    prepared.usedOCR = extraction.usedOCR;
    prepared.sceneLabels = std::move(extraction.sceneLabels);
    prepared.imageOnlyPages = std::move(extraction.imageOnlyPages);
    const std::string& text = extraction.text;
    if (!text.empty()) {
        prepared.script = Script::detect(text);
        prepared.language = Script::language(text);
    }

    const std::vector<Chunk> chunks = Chunker::chunk(text, prepared.script, kTargetTokens, kOverlapRatio);
    const auto embedStart = SteadyClock::now();
    prepared.chunks.reserve(chunks.size());
    for (const Chunk& chunk : chunks) {
        PreparedChunk out{chunk.ord, chunk.text, std::nullopt, prepared.script};
        if (auto vector = embedder.embed(chunk.text, prepared.script)) {
            out.vector = std::move(vector->values);
            out.space = std::move(vector->space);
        }
        prepared.chunks.push_back(std::move(out));
    }
    prepared.embedMS = millisecondsSince(embedStart);

    const std::string& path = file.url.native();
    if (Symbols::sourceExtensions().contains(PathNames::extension(path))) {
        const std::vector<Symbol> symbols = Symbols::extract(text, path, kMaxSymbolLines);
        if (!symbols.empty()) {
            prepared.symbolOutline = Symbols::outline(symbols, path, kMaxOutlineChars);
            prepared.symbolCount = static_cast<int>(symbols.size());
            if (auto vector = embedder.embed(prepared.symbolOutline, std::string("Latn"))) {
                prepared.symbolVector = std::move(vector->values);
                prepared.symbolSpace = std::move(vector->space);
            }
        }
    }
    return prepared;
}

}  // namespace quarn
