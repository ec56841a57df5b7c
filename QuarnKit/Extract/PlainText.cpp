// The plain-text and RTF reader.
#include <limits>

#include "Platform/RichText/RichText.hpp"
#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Support/FileReader.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::Extractor {
namespace {

constexpr std::size_t kBinarySniffBytes = 4096;
// An RTF file is read whole; this only keeps the reader's arithmetic safe.
constexpr std::size_t kWholeFile = std::numeric_limits<std::size_t>::max() / 2;

// The length of `prefix` less a multi-byte UTF-8 sequence that the cut at its
// end has split: a lead byte among its last three bytes whose sequence would
// run past the end.
std::size_t withoutSplitSequence(std::string_view prefix) {
    const std::size_t n = prefix.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto byte = static_cast<unsigned char>(prefix[n - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? n - back : n;
    }
    return n;
}

}  // namespace

Extraction plain(const std::filesystem::path& path, std::size_t limit) {
    const bool rtf = PathNames::extension(path.native()) == "rtf";
    // One byte past the limit tells whether the cut split anything.
    const std::size_t readLimit = rtf ? kWholeFile : std::min(limit, kWholeFile - 1) + 1;
    std::optional<std::string> bytes = FileReader::read(path, readLimit);
    if (!bytes) return {};
    std::string_view prefix(*bytes);
    if (prefix.size() > limit) {
        prefix = prefix.substr(0, limit);
        prefix = prefix.substr(0, withoutSplitSequence(prefix));
    }
    if (prefix.substr(0, kBinarySniffBytes).find('\0') != std::string_view::npos) return {};
    Extraction out;
    out.text = Text::isValidUTF8(prefix) ? std::string(prefix) : Text::latin1ToUTF8(prefix);
    if (rtf) {
        if (auto text = RichText::plainText(*bytes)) out.text = std::move(*text);
    }
    return out;
}

}  // namespace quarn::Extractor
