// Fakes for indexing runs: an embedder that records every call, and the
// tree of files the run tests walk.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuarnKit/Pipeline/TextEmbedding.hpp"
#include "support/TempDir.hpp"

namespace quarn::test {

// Embeds a text as 4 numbers in the space of its hint ("Latn" without one);
// a text containing "NOVECTOR" gets none, and one containing "HOLD" waits
// while hold() is in force. forWorker() makes a new instance with the next
// number; every instance writes into one shared log.
class RecordingEmbedder final : public TextEmbedding {
public:
    struct Call {
        int instance = 0;
        std::string text;
        std::optional<std::string> hint;
    };
    struct Log {
        std::mutex mutex;
        std::condition_variable released;
        std::vector<Call> calls;
        int instances = 1;  // the root instance is 0
        bool holding = false;
    };

    RecordingEmbedder() : log_(std::make_shared<Log>()), instance_(0) {}

    std::optional<EmbeddingVector> embed(std::string_view text, const std::optional<std::string>& hint) override;
    int dimension() const override { return 4; }
    std::shared_ptr<TextEmbedding> forWorker() override;

    std::vector<Call> calls() const;
    int workersMade() const;  // instances made by forWorker()
    void clear();
    // From hold() until release(), embedding a text with "HOLD" waits.
    void hold();
    void release();

private:
    RecordingEmbedder(std::shared_ptr<Log> log, int instance) : log_(std::move(log)), instance_(instance) {}

    std::shared_ptr<Log> log_;
    int instance_;
};

// The tree every run test walks, below `dir`:
//   notes.md                 English
//   docs/report.txt          English          docs/russian.txt   Cyrillic
//   docs/deep/chinese.txt    Han (spaceless)  docs/deep/greek.txt Greek
//   code/main.py             two functions    code/empty.py      no declarations
//   Node_modules/kept.js     entered: the skip list is case-sensitive
//   node_modules/pkg/index.js, sub/node_modules/x.js   never entered
//   sub/keep.txt
//   .hidden.txt, .config/settings.json                  hidden
//   data.bin                 no reader
//   Report.pages/Index/Document.iwa                     a document package
//   App.app/Contents/readme.txt                         a bundle, never entered
//   loop -> dir, link.txt -> notes.md                   symbolic links
//   pipe.txt                 a FIFO
//   big.txt                  64 MiB + 1 byte (sparse)
//   exact.txt                64 MiB (sparse)
void writeTree(const TempDir& dir);

// The paths writeTree() makes that a crawl returns, in walk order.
std::vector<std::filesystem::path> crawledTree(const TempDir& dir);

}  // namespace quarn::test
