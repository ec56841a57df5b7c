// The store write of one prepared file.
#include "QuarnKit/Extract/Symbols.hpp"
#include "QuarnKit/Index/ChunkSource.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Index/ProjectRoots.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "QuarnKit/Pipeline/TextEmbedding.hpp"
#include "QuarnKit/Support/PathNames.hpp"

namespace quarn {

std::string Indexer::joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) text += separator;
        text += pieces[i];
    }
    return text;
}

void Indexer::write(const PreparedFile& file, IndexReport& report) {
    report.extractMS += file.extractMS;
    report.embedMS += file.embedMS;
    if (file.usedOCR) ++report.ocrFiles;

    const std::string& path = file.url.native();
    IndexStore::FileUpsert row;
    row.path = path;
    row.name = std::string(PathNames::lastComponent(path));
    row.uttype = file.uttype;
    row.size = file.size;
    row.createdAt = file.createdAt;
    row.modifiedAt = file.modifiedAt;
    row.quickHash = file.quickHash;
    row.tier = file.chunks.empty() ? 0 : 1;
    row.language = file.language;
    row.script = file.script;
    row.ocrChars = file.ocrChars;
    row.extractMS = file.extractMS;
    row.sceneLabels = file.sceneLabels;
    row.projectRoot = ProjectRoots::root(path, std::nullopt, projectCache_).value_or("");
    row.captionPages = file.imageOnlyPages;

    // The file row goes into the same transaction as its chunks: were it
    // written before, a failed transaction would leave a row with the new
    // quick hash and no chunks, which every later run would take as
    // unchanged, so the file would never be indexed again.
    const std::int64_t fileID = store_.db().transaction([&] {
        const std::int64_t id = store_.upsertFile(row);
        if (!file.sceneLabels.empty()) {
            const std::string labels = joined(file.sceneLabels, ", ");
            const std::int64_t chunkID = store_.insertChunk(id, ChunkSource::sceneOrd, ChunkSource::scene, labels,
                                                               file.script);
            ++report.chunks;
            if (auto vector = embedder_->embed(labels, file.script)) {
                store_.insertVector(chunkID, vector->space, vector->values);
                ++report.vectors;
            }
        }
        for (const PreparedChunk& chunk : file.chunks) {
            const std::int64_t chunkID = store_.insertChunk(id, ChunkSource::bodyOrd + chunk.ord, ChunkSource::body,
                                                               chunk.text, file.script);
            ++report.chunks;
            if (chunk.vector) {
                store_.insertVector(chunkID, chunk.space, *chunk.vector);
                ++report.vectors;
            } else {
                ++report.chunksWithoutVectors;
            }
        }
        return id;
    });

    if (Symbols::sourceExtensions().contains(PathNames::extension(path))) {
        // Also with no symbols, so that the file is marked as tried.
        store_.saveSymbols(fileID, file.symbolOutline, file.symbolCount, file.symbolVector, file.symbolSpace);
        if (file.symbolCount > 0) ++report.chunks;
    }
    ++report.indexed;
}

}  // namespace quarn
