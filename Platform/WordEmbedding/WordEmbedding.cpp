/*
 * Answers a word with ranked neighbour words taken from a thesaurus on disk. A directory scan
 * picks one index and data pair for the language, Thesaurus opens the pair, and ThesaurusEmbedding
 * answers queries from it. A query word goes from UTF-8 into the thesaurus' encoding and through
 * the look-up; each synonym found is then reduced to a single word, converted back, compared with
 * the query and the results so far, and given a distance by its position. A query writes no
 * member, so concurrent calls share read-only state.
 */
#include "Platform/WordEmbedding/WordEmbedding.hpp"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "Platform/WordEmbedding/Thesaurus.hpp"

namespace quarn {
namespace {

struct ThesaurusFiles {
    std::filesystem::path index;
    std::filesystem::path data;
};

std::string upper(std::string_view s) {
    std::string out(s);
    // toupper() is undefined for negative values, so bytes from 0x80 up pass through unsigned char
    // first.
    for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

// th_<lang>_<REGION>_v2.idx/.dat; the region named like the language (de_DE,
// fr_FR) is preferred, then the US one, then the first in name order.
std::optional<ThesaurusFiles> findThesaurus(std::string_view language, const std::filesystem::path& dir) {
    if (language.empty() || language.find('/') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> regions;
    std::error_code error;
    const std::string prefix = "th_" + std::string(language) + "_";
    // A directory that cannot be opened yields an end iterator, so the loop is skipped and the
    // empty region list gives nothing.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        std::string name = entry.path().filename().string();
        // The 7 is the length of "_v2.idx". Without the size test "th_en_v2.idx" would pass, its
        // prefix and suffix sharing an underscore, and the region length below would wrap: 12 - 6
        // - 7.
        if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 7) continue;
        if (name.compare(name.size() - 7, 7, "_v2.idx") != 0) continue;
        regions.push_back(name.substr(prefix.size(), name.size() - prefix.size() - 7));
    }
    if (regions.empty()) return std::nullopt;
    // Directory order is unspecified; sorting makes the fallback to front() give the same region
    // on each run.
    std::sort(regions.begin(), regions.end());
    auto pick = [&](const std::string& wanted) { return std::find(regions.begin(), regions.end(), wanted); };
    auto it = pick(upper(language));
    if (it == regions.end()) it = pick("US");
    const std::string& region = it == regions.end() ? regions.front() : *it;
    std::string stem = prefix + region + "_v2";
    ThesaurusFiles files{dir / (stem + ".idx"), dir / (stem + ".dat")};
    if (!std::filesystem::is_regular_file(files.data, error)) return std::nullopt;
    return files;
}

// A synonym as a single word, or nothing for annotations and phrases.
std::optional<std::string> singleWord(std::string_view synonym) {
    // "car (generic term)" is cut to "car". A field that starts with the bracket has no space
    // before it, so the front() test below drops it, and "motor vehicle" falls to the test for a
    // space.
    std::size_t paren = synonym.find(" (");
    if (paren != std::string_view::npos) synonym = synonym.substr(0, paren);
    while (!synonym.empty() && synonym.back() == ' ') synonym.remove_suffix(1);
    if (synonym.empty() || synonym.front() == '(' || synonym.find(' ') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(synonym);
}

// Converts between encodings with ICU; nothing when a character cannot be
// represented (a word the thesaurus cannot hold).
std::optional<std::string> converted(std::string_view text, const char* to, const char* from) {
    if (text.empty()) return std::string();
    std::string out(text.size() * 4 + 8, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = ucnv_convert(to, from, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                  static_cast<int32_t>(text.size()), &status);
    // Output that exactly fills the buffer raises only a warning about the missing terminator,
    // which U_FAILURE lets pass; output that does not fit is an error and gives nothing.
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Words this long or longer were never looked up (MyThes' MAX_WD_LEN); no
// index word is that long.
constexpr std::size_t kMaxWordBytes = 200;

class ThesaurusEmbedding final : public WordEmbedding {
public:
    explicit ThesaurusEmbedding(Thesaurus thesaurus) : thesaurus_(std::move(thesaurus)) {
        // An empty encoding_ means no conversion, so an index that names no encoding is read as
        // UTF-8 too. The string is a copy because ICU needs a terminated name, which a view does
        // not give.
        if (thesaurus_.encoding() != "UTF-8") encoding_ = thesaurus_.encoding();
    }

    std::vector<WordNeighbour> neighbours(std::string_view word, int maxCount) override {
        std::vector<WordNeighbour> out;
        if (word.empty() || maxCount <= 0) return out;
        std::optional<std::string> key = encoding_.empty() ? std::string(word)
                                                           : converted(word, encoding_.c_str(), "UTF-8");
        // The limit applies to the converted key, whose length can differ from that of the UTF-8
        // word.
        if (!key || key->size() >= kMaxWordBytes) return out;
        const std::vector<Thesaurus::Meaning> meanings = thesaurus_.lookup(*key);
        const int count = static_cast<int>(meanings.size());
        for (int m = 0; m < count && static_cast<int>(out.size()) < maxCount; ++m) {
            const auto& synonyms = meanings[static_cast<std::size_t>(m)].synonyms;
            const int synonymCount = static_cast<int>(synonyms.size());
            for (int s = 0; s < synonymCount && static_cast<int>(out.size()) < maxCount; ++s) {
                auto synonym = singleWord(synonyms[static_cast<std::size_t>(s)]);
                // Conversion comes before the comparisons below, since `word` and the entries of
                // `out` are UTF-8.
                if (synonym && !encoding_.empty()) synonym = converted(*synonym, "UTF-8", encoding_.c_str());
                if (!synonym || *synonym == word || contains(out, *synonym)) continue;
                // The fourth synonym of the second meaning gets 0.2 + 0.1 + 0.06 = 0.36. Skipped
                // synonyms still advance s, and from the ninth meaning on the cap of 0.98 applies
                // throughout.
                double distance = std::min(0.98, 0.2 + 0.1 * m + 0.02 * s);
                out.push_back({*synonym, distance});
            }
        }
        // File order is not distance order: the seventh synonym of the first meaning has 0.32, the
        // first of the second 0.30. A stable sort keeps ties, such as capped distances, in file
        // order.
        std::stable_sort(out.begin(), out.end(),
                         [](const WordNeighbour& a, const WordNeighbour& b) { return a.distance < b.distance; });
        return out;
    }

private:
    static bool contains(const std::vector<WordNeighbour>& list, const std::string& word) {
        return std::any_of(list.begin(), list.end(), [&](const WordNeighbour& n) { return n.word == word; });
    }

    std::string encoding_;  // the thesaurus' encoding when it is not UTF-8
    const Thesaurus thesaurus_;  // immutable: look-ups need no lock
};

}  // namespace

std::shared_ptr<WordEmbedding> makeWordEmbedding(std::string_view language, const std::filesystem::path& dataDir) {
    auto files = findThesaurus(language, dataDir);
    if (!files) return nullptr;
    auto thesaurus = Thesaurus::open(files->index, files->data);
    if (!thesaurus) return nullptr;
    return std::make_shared<ThesaurusEmbedding>(std::move(*thesaurus));
}

}  // namespace quarn
