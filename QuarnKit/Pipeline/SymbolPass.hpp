// SymbolPass: back-fills code outlines for source files that are already in
// the index but carry no outline marker yet. For each it reads the source text
// again from disk, extracts its declarations, and stores the outline with its
// embedding as the file's "symbols" chunk. The indexing run outlines the files
// it indexes itself; this pass only catches up.
//
// Invariants:
//   1. Every file of a page is saved exactly once, with an outline or with the
//      empty marker (no symbols, or no readable text), so the next page never
//      returns it and a run ends even when no file can be outlined.
//   2. Files are read through FileReader: regular files only, never more than
//      2,000,000 bytes, and never through a symbolic link. A path that has
//      become a FIFO, a folder or a link counts as unreadable.
//
// Thread safety: runs on the caller's thread, one file at a time, with the
// store's single connection; run it on one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/TextEmbedding.hpp"

namespace quarn {

class SymbolPass {
public:
    struct Report {
        std::int64_t outlined = 0;    // files that received an outline
        std::int64_t symbols = 0;     // symbols in those outlines
        std::int64_t empty = 0;       // files read without any symbol
        std::int64_t unreadable = 0;  // missing, too large, not regular, not UTF-8
        double elapsed = 0;           // seconds of the whole run; 0 in progress reports
    };

    // Called after each outlined file with the report so far and the file's
    // name (the last component of its path).
    using Progress = std::function<void(const Report&, const std::string& name)>;

    // Requires: `store` outlives the pass; embedder is not null.
    SymbolPass(IndexStore& store, std::shared_ptr<TextEmbedding> embedder);

    // Outlines at most `limit` source files without an outline marker, in id
    // order, in pages of at most 200. Returns at once when `limit` < 1.
    // Throws: the first SQLiteError of the store (the files saved before it
    // stay saved; the counters are lost).
    [[nodiscard]] Report run(std::int64_t limit, const Progress& progress = {});

private:
    // The text of the file at `path`, or nothing when it is not a regular
    // file, is larger than 2,000,000 bytes, cannot be read or is not UTF-8.
    [[nodiscard]] static std::optional<std::string> read(const std::string& path);

    // Reads, outlines and saves one file.
    void visit(const IndexStore::FilePath& file, Report& report, const Progress& progress);
    void saveEmpty(std::int64_t fileID);

    // Constant after construction.
    IndexStore& store_;
    std::shared_ptr<TextEmbedding> embedder_;
};

}  // namespace quarn
