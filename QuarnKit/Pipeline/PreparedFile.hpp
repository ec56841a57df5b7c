// PreparedFile: one file extracted, chunked, embedded and outlined by a
// preparation worker, ready for the store write. Internal to the indexer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

struct PreparedChunk {
    int ord = 0;
    std::string text;
    std::string folded;                        // TextFold::fold(text), for the full-text rows
    std::optional<std::vector<float>> vector;  // nothing when the embedder gave none
    std::string space;                         // the vector's space, else the file's script
};

struct PreparedFile {
    std::filesystem::path url;
    std::int64_t size = 0;
    std::optional<double> createdAt;
    double modifiedAt = 0;
    std::string quickHash;
    std::string uttype;
    std::string script = "Latn";          // of the extracted text; "Latn" when it is empty
    std::optional<std::string> language;  // absent when the text is empty or undecided
    int ocrChars = 0;
    bool usedOCR = false;
    std::vector<std::string> sceneLabels;
    std::vector<int> imageOnlyPages;
    std::int64_t extractMS = 0;
    bool readerFailed = false;            // the helper crashed, timed out or ran out of memory
    bool notYetRead = false;              // not read: its file system counted as stalled
    std::int64_t embedMS = 0;
    std::vector<PreparedChunk> chunks;    // the body chunks, in order
    std::string symbolOutline;            // empty when there is none
    int symbolCount = 0;
    std::optional<std::vector<float>> symbolVector;
    std::string symbolSpace = "Latn";
};

}  // namespace quarn
