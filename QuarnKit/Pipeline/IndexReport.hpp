// IndexReport: what one indexing run did, counted as it goes. The progress
// callback receives the running report; the run returns the final one.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quarn {

// What the user is told when the disk holding the index is full: by a run
// whose report has diskFull, or by a store that failed with
// SQLiteError::Cause::DiskFull.
inline constexpr const char* kDiskFullNotice =
    "The disk holding the index is full — free some space; searching goes on with what is indexed";

struct IndexReport {
    int scanned = 0;             // distinct paths handed to the run
    int indexed = 0;             // files completely written, outline included
    int skippedUnchanged = 0;    // files whose quick hash equals the stored one
    int skippedUnsupported = 0;  // kept for callers; the run never changes it
    int unreached = 0;           // what the walk of a root left out: folders too deep to
                                 // enter, paths too long to open, folders it could not
                                 // open or read (DirectoryEnumerator::Unreached)
    int failed = 0;              // files whose store write failed
    int chunks = 0;              // chunk rows inserted (body, scene, symbols)
    int vectors = 0;             // vectors written for body and scene chunks
    int enriched = 0;            // files the enrichment pass stored with status "ok"
    int enrichedHeuristic = 0;   // files stored with facts under any other status
    int chunksWithoutVectors = 0;               // body chunks the embedder gave no vector
    std::map<std::string, int> enrichFailures;  // per status, files without facts
    int ocrFiles = 0;            // files written whose extraction used text recognition
    int readerFailures = 0;      // files whose helper crashed, ran out of time or memory,
                                 // or whose read here did not end in time
    int notYetRead = 0;          // files left unread because their file system counted as
                                 // stalled or failed with an I/O error: nothing of them is
                                 // written or removed, and a later run reads them
    double elapsed = 0;          // seconds spent in the run
    std::int64_t extractMS = 0;  // summed extraction times of the files written
    std::int64_t embedMS = 0;    // summed chunk-embedding times of the files written
    std::int64_t enrichMS = 0;   // summed enrichment latencies
    int concurrency = 0;         // the run's IndexOptions::concurrency
    // The run stopped early because the disk holding the index is full: what
    // was committed before stays, and the next run goes on from there.
    bool diskFull = false;

    bool operator==(const IndexReport&) const = default;
};

}  // namespace quarn
