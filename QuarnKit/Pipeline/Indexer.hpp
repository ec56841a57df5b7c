// Indexer: the engine that turns a folder, or a list of files, into rows of
// the index database. One Indexer serves one indexing run (or one watcher
// batch) over one IndexStore.
//
// A run, in order:
//   1. walk: crawl() lists the files below a root (hidden entries, package
//      contents, symbolic links and the folders of
//      Extractor::skippedDirectories() are passed over; what lies deeper
//      than DirectoryEnumerator::kMaxDepth, paths too long to open and
//      folders that cannot be opened are counted in the report's unreached);
//   2. hashing: each file's quick hash (FileHashing) on up to
//      options.concurrency threads, each call into the file system waiting at
//      most options.extraction.deadline (a stalled mount): a file whose read
//      stalled is hashed from its size and time alone;
//   3. change detection, in the calling thread: a file whose stored hash is the
//      same is skipped; a changed file's rows are deleted at once; a file
//      whose read stalled keeps its rows, or, without any, is written as an
//      unreadable file without being read again;
//   4. preparation: a window of worker slots extracts, chunks, embeds and
//      outlines the files to index, each slot with its own embedder and its
//      own extraction helper (options.extraction, ExtractorPool): a file whose
//      helper crashed, hung or swelled is written as an unreadable file (its
//      row without chunks), so that it is not read again until it changes;
//   5. the store write, in the calling thread, in the order in which
//      preparations finish: finished files wait in a group until it holds 1000
//      chunks or its oldest file has waited 250 ms, and each group goes into
//      one immediate transaction: every file row with all of its chunks, their
//      full-text rows and vectors, and its code outline (FileBatchWriter).
//      When that fails, each file of the group is written on its own: its row
//      and chunks in one transaction, then its outline in one of its own;
//   6. when options.enrich is set, the enrichment pass over the files that
//      still lack document facts.
//
// Invariants of a run:
//   1. skippedUnchanged + files prepared + files dropped by hashing = scanned.
//   2. A file's row and its chunks are written together or not at all: a
//      failed write transaction, or a crash during it, leaves no row, so the
//      next run indexes the file again. (A failed outline save of a file
//      written on its own counts the file as failed but leaves row and chunks
//      in place.) The report counts the rows of committed writes only.
//   3. The user's files are only read.
//   4. Only the calling thread touches the store, and the progress callback is
//      called on it.
//
// Errors: a run throws only for failures of the store (SQLiteError) outside a
// single file's write, and Cancelled when its stop token was stopped; bad or
// unreadable files are counted, never thrown.
//
// A full disk (SQLiteError::Cause::DiskFull, from any statement of the run)
// stops the run instead: no further file is started or tried on its own, the
// preparations under way finish unwritten, and the report comes back with
// diskFull set, counting the files of the group that did not fit as failed.
// The groups committed before stay (invariant 2), so the next run skips them
// as unchanged.
//
// A damaged database (SQLiteError::Cause::Corrupt) fails every file alike:
// a write that meets it is not tried again file by file, and the run throws
// its error, for the caller to repair the index (IndexRepair). So does a
// database moved aside or replaced under the run (SQLiteError::Cause::Moved,
// as the repair does): what it would write there is lost with the old file.
//
// Stopping: a run given a std::stop_token checks it before change detection
// and after each file written, skipped or failed. Once stopped it starts no
// further file, lets the preparations under way finish unwritten, and throws
// Cancelled; the files written before stay written.
//
// Thread safety: one thread at a time per Indexer. The run starts and joins
// threads of its own; nothing of them outlives the call.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Files/DirectoryEnumerator.hpp"
#include "QuarnKit/Index/FileBatchWriter.hpp"
#include "QuarnKit/Index/ProjectRoots.hpp"
#include "QuarnKit/Pipeline/HashedFile.hpp"
#include "QuarnKit/Pipeline/IndexOptions.hpp"
#include "QuarnKit/Pipeline/IndexReport.hpp"
#include "QuarnKit/Pipeline/PreparedFile.hpp"

namespace quarn {

class Enricher;
class IndexStore;
class TextEmbedding;

class Indexer {
public:
    // Receives the running report, on the thread that called index().
    using Progress = std::function<void(const IndexReport&)>;

    // What crawl() found below a root.
    struct Crawled {
        std::vector<std::filesystem::path> files;  // to index, in walk order
        DirectoryEnumerator::Unreached unreached;   // what the walk left out
    };

    // Requires: `store` outlives the Indexer; embedder and enricher are not null.
    Indexer(IndexStore& store, std::shared_ptr<TextEmbedding> embedder,
            std::shared_ptr<const Enricher> enricher, IndexOptions options);
    Indexer(const Indexer&) = delete;
    Indexer& operator=(const Indexer&) = delete;

    // Records `root` as a root of the store, walks it with crawl() and indexes
    // what it finds with index(files); the final report counts in unreached
    // what the walk left out (the running reports do not); a root that does
    // not fit on a full disk gives a report with only diskFull set.
    // Throws: SQLiteError when the store fails outside a single file's write;
    // Cancelled when `stop` was stopped.
    IndexReport index(const std::filesystem::path& root, const Progress& progress = {},
                      std::stop_token stop = {});

    // Indexes `files` (regular files or document packages; the first of
    // duplicate paths counts). The progress callback runs once after the paths
    // are counted, once after change detection, after every 25th file written,
    // skipped or failed, and during the enrichment pass; never at the end: the
    // final report is the result.
    // Throws: SQLiteError when change detection or the enrichment pass fails,
    // or the write statements cannot be prepared, other than on a full disk
    // (see above); rows deleted by then stay deleted. Cancelled when `stop` was stopped: the files written by then
    // stay written, the ones still waiting for their write are not written.
    IndexReport index(const std::vector<std::filesystem::path>& files, const Progress& progress = {},
                      std::stop_token stop = {});

    // The files below `root` to index, in the order of a depth-first walk with
    // each folder's entries in name order (DirectoryEnumerator, hidden entries
    // skipped), and what the walk left out. Never fails: an unreadable folder
    // is passed over and counted, a missing root gives nothing.
    [[nodiscard]] Crawled crawl(const std::filesystem::path& root) const;

    // The default concurrency: half the processors online, at least 2.
    [[nodiscard]] static int defaultConcurrency();

private:
    std::vector<HashedFile> detectChanges(const std::vector<HashedFile>& hashed, IndexReport& report);
    void prepareAndWrite(const std::vector<HashedFile>& files, IndexReport& report,
                         const Progress& progress, const std::stop_token& stop);
    [[nodiscard]] PreparedFile prepare(const HashedFile& file, TextEmbedding& embedder, ExtractorPool& readers,
                                       int slot) const;
    // The rows of `file` (its scene labels embedded), its times added to the report.
    [[nodiscard]] FileBatchWriter::File content(PreparedFile&& file, IndexReport& report);
    void writeGroup(std::vector<FileBatchWriter::File> group, FileBatchWriter& writer, IndexReport& report,
                    const Progress& progress);
    void writeAlone(const FileBatchWriter::File& file, FileBatchWriter& writer, IndexReport& report);
    void enrichPass(IndexReport& report, const Progress& progress);

    // Constant after construction.
    IndexStore& store_;
    const std::shared_ptr<TextEmbedding> embedder_;
    const std::shared_ptr<const Enricher> enricher_;
    const IndexOptions options_;

    // Folder -> its project root (nothing: in no project); filled by the writes
    // and kept for the life of the Indexer.
    ProjectRoots::Cache projectCache_;
};

}  // namespace quarn
