// Internal to the search engine: what the two halves of Retriever::searchSync
// hand each other. Not part of the library's interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "QuarnKit/Search/Retriever.hpp"

namespace quarn {

// One query as analysed by the first half of the search.
struct Retriever::Query {
    QueryFilters filters;
    std::string freeText;
    std::string foldedQuery;  // the folded free text, trimmed
    std::vector<std::string> terms;
    std::unordered_map<std::string, double> weights;
    double totalWeight = 0;
    std::map<std::string, std::vector<std::string>> synonyms;
    bool spaceless = false;
    std::optional<std::string> docType;  // lower-cased, when a parse wanted one
    std::vector<int64_t> denseList;
    std::vector<int64_t> lexicalList;
    int limit = 0;
    bool preferCode = false;
    const Corpus* corpus = nullptr;
    std::unordered_map<int64_t, IndexStore::ChunkEntry> chunkRows;
    std::unordered_map<int64_t, FileRecord> records;
    std::unordered_map<int64_t, IndexStore::EnrichmentEntry> enrichments;
    std::chrono::steady_clock::time_point fuseStart;
};

// One candidate file of the fused ranking.
struct Retriever::Candidate {
    int64_t fileID = 0;
    double score = 0;
    std::optional<int64_t> bestChunk;  // none for a file found by its name only
    std::vector<std::string> passages;
    std::vector<std::pair<int64_t, double>> group;  // (chunk id, fused score), best first
};

namespace SearchClock {
using Clock = std::chrono::steady_clock;
// Whole milliseconds since `start`, truncated.
inline int ms(Clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}
}  // namespace SearchClock

}  // namespace quarn
