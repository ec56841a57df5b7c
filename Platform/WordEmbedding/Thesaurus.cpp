#include "Platform/WordEmbedding/Thesaurus.hpp"

#include <algorithm>
#include <climits>
#include <limits>

#include "Platform/Linux/MappedFile.hpp"

namespace quarn {
namespace {

// MyThes' buffers: fgets(buffer, size) reads at most size - 1 bytes.
constexpr std::size_t kIndexBuffer = 200;      // MAX_WD_LEN
constexpr std::size_t kDataBuffer = 16384 - 1;  // MAX_LN_LEN - 1
// MyThes' bound on the entry count: its word list is an array of pointers.
constexpr long kMaxEntries = std::numeric_limits<int>::max() / sizeof(char*);

struct Line {
    std::string_view text;  // the line as MyThes sees it
    std::size_t next;       // where the next read starts
};

// What fgets(buffer, bufferSize) at `at`, then MyThes' mychomp, leave in the
// buffer (invariant 1); nothing at the end of `bytes`. `mayHoldNul` false says
// that `bytes` holds no NUL, which spares the search for one.
std::optional<Line> readLine(std::string_view bytes, std::size_t at, std::size_t bufferSize, bool mayHoldNul = true) {
    if (at >= bytes.size()) return std::nullopt;
    std::string_view chunk = bytes.substr(at, bufferSize - 1);
    if (std::size_t newline = chunk.find('\n'); newline != std::string_view::npos) {
        chunk = chunk.substr(0, newline + 1);
    }
    const std::size_t next = at + chunk.size();
    if (mayHoldNul) chunk = chunk.substr(0, chunk.find('\0'));  // the C string ends at a NUL
    const std::size_t k = chunk.size();
    std::size_t length = k;
    if (k > 0 && (chunk[k - 1] == '\r' || chunk[k - 1] == '\n')) length = k - 1;
    if (k > 1 && chunk[k - 2] == '\r') length = k - 2;
    return Line{chunk.substr(0, length), next};
}

// atoi as glibc has it, (int) strtol(text, nullptr, 10) in the C locale:
// leading white space, a sign, digits; saturated to a long, then cut to int.
int parseInt(std::string_view text) {
    std::size_t i = 0;
    auto space = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
    while (i < text.size() && space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    constexpr unsigned long long kLimit = static_cast<unsigned long long>(LONG_MAX) + 1;  // |LONG_MIN|
    unsigned long long magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = std::min(kLimit, magnitude * 10 + static_cast<unsigned>(text[i] - '0'));
    }
    long value = 0;
    if (negative) {
        value = magnitude >= kLimit ? LONG_MIN : -static_cast<long>(magnitude);
    } else {
        value = magnitude >= kLimit ? LONG_MAX : static_cast<long>(magnitude);
    }
    return static_cast<int>(value);  // modulo 2^32, as the C cast on this platform
}

std::string_view bytesOf(const MappedFile& file) {
    auto bytes = file.bytes();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Thesaurus::Meaning parseMeaning(std::string_view line) {
    Thesaurus::Meaning meaning;
    std::string_view rest = line;
    if (std::size_t bar = line.find('|'); bar != std::string_view::npos) {
        meaning.partOfSpeech = line.substr(0, bar);
        rest = line.substr(bar + 1);
    }
    const auto fields = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '|')) + 1;
    meaning.synonyms.reserve(fields);
    for (std::size_t f = 0; f < fields; ++f) {
        std::size_t bar = rest.find('|');
        if (bar != std::string_view::npos && bar > 0) {
            meaning.synonyms.push_back(rest.substr(0, bar));
            rest.remove_prefix(bar + 1);
        } else {
            meaning.synonyms.push_back(rest);  // the quirk: the whole rest, and no step
        }
    }
    return meaning;
}

}  // namespace

Thesaurus::Thesaurus(std::shared_ptr<const MappedFile> index, std::shared_ptr<const MappedFile> data)
    : indexFile_(std::move(index)),
      dataFile_(std::move(data)),
      index_(bytesOf(*indexFile_)),
      data_(bytesOf(*dataFile_)) {}

std::optional<Thesaurus> Thesaurus::open(const std::filesystem::path& index, const std::filesystem::path& data) {
    auto indexFile = MappedFile::tryOpen(index);
    if (!indexFile || indexFile->bytes().size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    auto dataFile = MappedFile::tryOpen(data);
    if (!dataFile) return std::nullopt;
    Thesaurus thesaurus(std::move(indexFile), std::move(dataFile));
    const std::string_view bytes = thesaurus.index_;
    thesaurus.indexHoldsNul_ = bytes.find('\0') != std::string_view::npos;

    auto first = readLine(bytes, 0, kIndexBuffer);
    if (first) thesaurus.encoding_ = first->text;
    std::size_t at = first ? first->next : 0;
    auto second = readLine(bytes, at, kIndexBuffer);
    // Without a second line MyThes' buffer still holds the first.
    const int count = parseInt(second ? second->text : thesaurus.encoding_);
    if (count <= 0 || count > kMaxEntries) return std::nullopt;
    if (second) at = second->next;

    // An entry takes at least two bytes ('|' and a line end): N is trusted up to that.
    const std::size_t most = std::min(bytes.size() / 2 + 1, static_cast<std::size_t>(count));
    thesaurus.entries_.reserve(most);
    while (thesaurus.entries_.size() < static_cast<std::size_t>(count)) {
        auto line = readLine(bytes, at, kIndexBuffer, thesaurus.indexHoldsNul_);
        if (!line || line->text.empty()) break;  // MyThes stops at the first empty line
        if (line->text.find('|') != std::string_view::npos) {
            thesaurus.entries_.push_back(static_cast<std::uint32_t>(at));
        }
        at = line->next;
    }
    if (thesaurus.entries_.empty()) return std::nullopt;
    thesaurus.entries_.shrink_to_fit();  // nothing to do unless N was too large
    return thesaurus;
}

std::string_view Thesaurus::entryLine(std::size_t entry) const {
    // An entry's line was read whole at open(), and the mapping does not change.
    return readLine(index_, entries_[entry], kIndexBuffer, indexHoldsNul_)->text;
}

// MyThes' binsearch, step for step: its bounds checks first, then its loop.
std::optional<std::size_t> Thesaurus::find(std::string_view word) const {
    auto compare = [&](std::size_t entry) {
        std::string_view line = entryLine(entry);
        return word.compare(line.substr(0, line.find('|')));
    };
    long lp = 0;
    long up = static_cast<long>(entries_.size()) - 1;
    if (compare(static_cast<std::size_t>(lp)) < 0) return std::nullopt;
    if (compare(static_cast<std::size_t>(up)) > 0) return std::nullopt;
    for (;;) {
        const long mp = (lp + up) >> 1;
        const int j = compare(static_cast<std::size_t>(mp));
        if (j > 0) {
            lp = mp + 1;
        } else if (j < 0) {
            up = mp - 1;
        } else {
            return static_cast<std::size_t>(mp);
        }
        if (lp > up) return std::nullopt;
    }
}

std::vector<Thesaurus::Meaning> Thesaurus::lookup(std::string_view word) const {
    auto entry = find(word.substr(0, word.find('\0')));  // MyThes compares C strings
    if (!entry) return {};
    std::string_view line = entryLine(*entry);
    const auto offset = static_cast<std::uint32_t>(parseInt(line.substr(line.find('|') + 1)));

    auto head = readLine(data_, offset, kDataBuffer);
    if (!head) return {};
    const std::size_t bar = head->text.find('|');
    if (bar == std::string_view::npos) return {};
    const int count = parseInt(head->text.substr(bar + 1));
    if (count <= 0 || count > kMaxMeanings) return {};

    std::vector<Meaning> meanings;
    meanings.reserve(static_cast<std::size_t>(std::min(count, 64)));
    std::size_t at = head->next;
    for (int m = 0; m < count; ++m) {
        auto meaningLine = readLine(data_, at, kDataBuffer);
        if (!meaningLine) return {};  // the data ends inside the entry
        at = meaningLine->next;
        meanings.push_back(parseMeaning(meaningLine->text));
    }
    return meanings;
}

}  // namespace quarn
