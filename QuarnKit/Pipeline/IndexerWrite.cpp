// The store write of prepared files: a group of them in one transaction, and,
// when that fails, each file of the group on its own.
#include <cstdio>
#include <exception>

#include "QuarnKit/Extract/Symbols.hpp"
#include "QuarnKit/Index/ChunkSource.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Index/ProjectRoots.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "QuarnKit/Pipeline/TextEmbedding.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {
namespace {

constexpr int kProgressEvery = 25;

// "  ! <file name>: <detail>" and a line feed, on standard error.
void reportFailure(const std::string& name, std::string_view detail) {
    std::string line = "  ! ";
    line += name;
    line += ": ";
    line += detail;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The chunks and vectors of a written file, its outline apart.
void countRows(const FileBatchWriter::File& file, IndexReport& report) {
    for (const FileBatchWriter::Chunk& chunk : file.chunks) {
        ++report.chunks;
        if (chunk.vector) {
            ++report.vectors;
        } else if (chunk.source == ChunkSource::body) {
            ++report.chunksWithoutVectors;  // a scene chunk without a vector is counted nowhere
        }
    }
}

// The outline chunk of a written file; an outline without symbols has none.
void countOutline(const FileBatchWriter::File& file, IndexReport& report) {
    if (file.outline && file.outline->count > 0) ++report.chunks;
}

}  // namespace

FileBatchWriter::File Indexer::content(PreparedFile&& file, IndexReport& report) {
    report.extractMS += file.extractMS;
    report.embedMS += file.embedMS;
    if (file.usedOCR) ++report.ocrFiles;
    if (file.readerFailed) {
        ++report.readerFailures;
        if (options_.verbose) reportFailure(file.url.string(), "its reader crashed, hung or swelled; kept as unreadable");
    }

    FileBatchWriter::File content;
    const std::string& path = file.url.native();
    IndexStore::FileUpsert& row = content.row;
    row.path = path;
    row.name = std::string(PathNames::lastComponent(path));
    row.uttype = std::move(file.uttype);
    row.size = file.size;
    row.createdAt = file.createdAt;
    row.modifiedAt = file.modifiedAt;
    row.quickHash = std::move(file.quickHash);
    row.tier = file.chunks.empty() ? 0 : 1;
    row.language = std::move(file.language);
    row.script = file.script;
    row.ocrChars = file.ocrChars;
    row.extractMS = file.extractMS;
    row.projectRoot = ProjectRoots::root(path, std::nullopt, projectCache_).value_or("");
    row.captionPages = std::move(file.imageOnlyPages);

    content.chunks.reserve(file.chunks.size() + 1);
    if (!file.sceneLabels.empty()) {
        // Embedded by the indexer's own embedder, not a worker's.
        std::string labels = Text::joined(file.sceneLabels, ", ");
        FileBatchWriter::Chunk& scene = content.chunks.emplace_back();
        scene.ord = ChunkSource::sceneOrd;
        scene.source = ChunkSource::scene;
        if (auto vector = embedder_->embed(labels, file.script)) {
            scene.vector = std::move(vector->values);
            scene.space = std::move(vector->space);
        }
        scene.text = std::move(labels);
    }
    row.sceneLabels = std::move(file.sceneLabels);
    for (PreparedChunk& chunk : file.chunks) {
        content.chunks.push_back(FileBatchWriter::Chunk{ChunkSource::bodyOrd + chunk.ord, ChunkSource::body,
                                                        std::move(chunk.text), std::move(chunk.folded),
                                                        std::move(chunk.vector), std::move(chunk.space)});
    }
    if (Symbols::sourceExtensions().contains(PathNames::extension(path))) {
        // Also with no symbols, so that the file is marked as tried.
        content.outline = FileBatchWriter::Outline{std::move(file.symbolOutline), file.symbolCount,
                                                   std::move(file.symbolVector), std::move(file.symbolSpace)};
    }
    return content;
}

void Indexer::writeGroup(std::vector<FileBatchWriter::File> group, FileBatchWriter& writer, IndexReport& report,
                         const Progress& progress) {
    if (group.empty()) return;
    bool written = true;
    try {
        (void)writer.write(group);
    } catch (const std::exception& error) {
        // Nothing of the group remains. On a full disk no file of it would fit
        // on its own either: the run stops. Otherwise each file is tried again
        // on its own, so that one bad file costs only itself.
        if (SQLiteError::isDiskFull(error)) {
            report.failed += static_cast<int>(group.size());
            throw;
        }
        // A damaged database fails every file alike, and writing on into it
        // can only spread the damage: the run stops, for its caller to repair.
        // So does one set aside under the run: nothing written there is kept.
        if (SQLiteError::isCorrupt(error) || SQLiteError::isMoved(error)) throw;
        written = false;
    }
    for (const FileBatchWriter::File& file : group) {
        if (written) {
            countRows(file, report);
            countOutline(file, report);
            ++report.indexed;
        } else {
            writeAlone(file, writer, report);
        }
        if ((report.indexed + report.skippedUnchanged + report.failed) % kProgressEvery == 0 && progress) {
            progress(report);
        }
    }
}

void Indexer::writeAlone(const FileBatchWriter::File& file, FileBatchWriter& writer, IndexReport& report) {
    try {
        // The row and chunks in one transaction, then the outline in one of its
        // own: a failed outline leaves the file's content in place.
        const std::int64_t id = writer.write({&file, 1}, FileBatchWriter::Outlines::Leave).front();
        countRows(file, report);
        if (file.outline) {
            store_.saveSymbols(id, file.outline->text, file.outline->count, file.outline->vector,
                               file.outline->space);
            countOutline(file, report);
        }
        ++report.indexed;
    } catch (const std::exception& error) {
        ++report.failed;
        if (options_.verbose) reportFailure(file.row.name, error.what());
        if (SQLiteError::isDiskFull(error) || SQLiteError::isCorrupt(error) || SQLiteError::isMoved(error)) throw;
    }
}

}  // namespace quarn
