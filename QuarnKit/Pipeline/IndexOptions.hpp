// IndexOptions: the settings of one indexing run. A default-constructed value
// holds the defaults every caller uses, but for the watcher's smaller
// concurrency.
#pragma once

#include <cstdint>

#include "QuarnKit/Pipeline/ExtractorPool.hpp"

namespace quarn {

struct IndexOptions {
    // A regular file larger than this is not crawled, nor a document package
    // whose Index folder holds more bytes; a file of exactly this size is.
    // Default: 64 MiB.
    std::int64_t maxFileSize = 67'108'864;
    // Run the enrichment pass with the on-device language model after the
    // files. Default: off (the application leaves it off).
    bool enrich = false;
    // The most files one enrichment pass asks the store for. Default: 200.
    int maxEnrichments = 200;
    // Pages of a PDF that text recognition may read. Default: 5.
    int maxOCRPages = 5;
    // Write one line per failed file to standard error. Default: off.
    bool verbose = false;
    // The most hashing tasks, and the most preparation workers, that run at
    // once. More workers index faster and hold more files in memory.
    // Default: Indexer::defaultConcurrency().
    int concurrency;
    // Where files are read: in helper processes from a pool with one per
    // worker (see ExtractorPool), or, without a helper program, in this
    // process. Default: no helper (the application and the tool name theirs).
    ExtractorPool::Options extraction;

    IndexOptions();
};

}  // namespace quarn
