// WordEmbedding: up to k neighbouring words of a word, with a distance, for one
// language — what query expansion asks of a static word embedding.
//
// The system implementation reads the LibreOffice thesauri (MyThes data under
// /usr/share/mythes) in place, through Thesaurus. A thesaurus has no true
// cosine distances: a synonym gets a distance below 1 that grows with its
// meaning's rank and its place in the meaning (0.2 for the first synonym of
// the first meaning, never above 0.98), so nearer means "listed earlier".
// Multi-word entries and the thesaurus' annotations ("(generic term)") are
// left out.
//
// Thread safety: neighbours() may be called from any thread at once; the
// thesaurus is an immutable mapping, read without a lock.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

struct WordNeighbour {
    std::string word;
    double distance = 0;

    bool operator==(const WordNeighbour&) const = default;
};

class WordEmbedding {
public:
    virtual ~WordEmbedding() = default;

    // At most `maxCount` neighbours of `word`, nearest first; empty when the
    // word is unknown.
    virtual std::vector<WordNeighbour> neighbours(std::string_view word, int maxCount) = 0;
};

// The system word embedding for a bare language code ("en", "de"), or nullptr
// when no usable thesaurus for the language is installed. `dataDir` is where
// the thesauri live (default /usr/share/mythes).
std::shared_ptr<WordEmbedding> makeWordEmbedding(std::string_view language,
                                                 const std::filesystem::path& dataDir = "/usr/share/mythes");

}  // namespace quarn
