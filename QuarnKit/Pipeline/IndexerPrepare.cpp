// The preparation window of an indexing run: worker slots that extract, chunk,
// embed and outline files while the run's own thread writes finished ones in
// groups.
#include <chrono>
#include <numeric>

#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Extract/Symbols.hpp"
#include "QuarnKit/Pipeline/Chunker.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "QuarnKit/Pipeline/TaskGroup.hpp"
#include "QuarnKit/Pipeline/TextEmbedding.hpp"
#include "QuarnKit/Pipeline/WriteGroup.hpp"
#include "QuarnKit/Support/Cancelled.hpp"
#include "QuarnKit/Support/Language/Script.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"
#include "QuarnKit/Support/PathNames.hpp"

namespace quarn {
namespace {

constexpr int kTargetTokens = 500;
constexpr double kOverlapRatio = 0.15;
constexpr std::size_t kMaxSymbolLines = 6000;
constexpr std::size_t kMaxOutlineChars = 1800;
// A prepared file waits at most this long for its write to begin (unless the
// writer is busy with the group before it).
constexpr auto kMaxWriteDelay = std::chrono::milliseconds(250);
// The chunks of one write group: enough to amortise the full-text index's
// segment writes and merges, few enough to hold the write lock only briefly.
constexpr std::size_t kGroupChunks = 1000;

using SteadyClock = std::chrono::steady_clock;

std::int64_t millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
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
    ExtractorPool readers(options_.extraction, static_cast<int>(slots));
    // Declared after the embedders and readers: its threads, which use them,
    // are joined first.
    TaskGroup<Finished> workers(static_cast<int>(slots));
    auto launch = [&] {
        if (nextFile == files.size() || freeSlots.empty()) return;
        const std::size_t slot = freeSlots.back();
        freeSlots.pop_back();
        const HashedFile& file = files[nextFile++];
        TextEmbedding& embedder = *embedders[slot];
        workers.start([this, slot, &file, &embedder, &readers] {
            return Finished{slot, prepare(file, embedder, readers, static_cast<int>(slot))};
        });
    };

    // A finished file frees its slot at once and waits in the group for its
    // write; while the group waits, the workers go on preparing.
    FileBatchWriter writer(store_);
    WriteGroup group(kGroupChunks, kMaxWriteDelay);
    for (std::size_t i = 0; i < slots; ++i) launch();
    while (workers.pending() > 0) {
        std::optional<Finished> finished =
            group.empty() ? std::optional<Finished>(workers.next()) : workers.next(group.due());
        // A stop is noticed between writes: the group being written is written
        // whole; the files still waiting in the group are not written, and the
        // workers' destructor lets the preparations under way finish.
        if (!finished) {
            writeGroup(group.take(), writer, report, progress);
            throwIfStopped(stop);
            continue;
        }
        freeSlots.push_back(finished->slot);
        if (finished->file.notYetRead) {
            ++report.notYetRead;  // nothing is written: the next run reads it
        } else {
            group.add(content(std::move(finished->file), report), SteadyClock::now());
            if (group.isFull()) writeGroup(group.take(), writer, report, progress);
        }
        throwIfStopped(stop);
        launch();
    }
    writeGroup(group.take(), writer, report, progress);
    throwIfStopped(stop);
}

PreparedFile Indexer::prepare(const HashedFile& file, TextEmbedding& embedder, ExtractorPool& readers,
                              int slot) const {
    PreparedFile prepared;
    prepared.url = file.url;
    prepared.size = file.size;
    prepared.createdAt = file.createdAt;
    prepared.modifiedAt = file.modifiedAt;
    prepared.quickHash = file.quickHash;
    prepared.uttype = file.uttype;

    const auto extractStart = SteadyClock::now();
    // A file whose quick hash stalled is not tried again: it is kept as unreadable.
    ExtractorPool::Result read = file.stalled ? ExtractorPool::Result{{}, ExtractorPool::Outcome::TimedOut}
                                              : readers.extract(slot, file.url, options_.maxOCRPages);
    prepared.extractMS = millisecondsSince(extractStart);
    const ExtractorPool::Outcome outcome = read.outcome;
    prepared.notYetRead = outcome == ExtractorPool::Outcome::Refused;
    if (prepared.notYetRead) return prepared;
    prepared.readerFailed = outcome != ExtractorPool::Outcome::Read && outcome != ExtractorPool::Outcome::InProcess;
    Extraction extraction = std::move(read.extraction);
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
        PreparedChunk out{chunk.ord, chunk.text, TextFold::fold(chunk.text), std::nullopt, prepared.script};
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
