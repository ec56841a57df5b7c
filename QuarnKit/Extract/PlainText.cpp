// The plain-text and RTF reader.
#include <limits>

#include "Platform/RichText/RichText.hpp"
#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Extract/TextBudget.hpp"
#include "Platform/Files/FileReader.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::Extractor {
namespace {

constexpr std::size_t kBinarySniffBytes = 4096;
// An RTF file is read whole; this only keeps the reader's arithmetic safe.
constexpr std::size_t kWholeFile = std::numeric_limits<std::size_t>::max() / 2;

}  // namespace

Extraction plain(const std::filesystem::path& path, std::size_t limit, std::size_t maxText) {
    const bool rtf = PathNames::extension(path.native()) == "rtf";
    // One byte past the limit tells whether the cut split anything.
    const std::size_t readLimit = rtf ? kWholeFile : std::min(limit, kWholeFile - 1) + 1;
    std::optional<std::string> bytes = FileReader::read(path, readLimit);
    if (!bytes) return {};
    std::string_view prefix(*bytes);
    prefix = prefix.substr(0, utf8PrefixLength(prefix, limit));
    if (prefix.substr(0, kBinarySniffBytes).find('\0') != std::string_view::npos) return {};
    Extraction out;
    out.text = Text::isValidUTF8(prefix) ? std::string(prefix) : Text::latin1ToUTF8(prefix);
    if (rtf) {
        if (auto text = RichText::plainText(*bytes, maxText)) out.text = std::move(*text);
    }
    return out;
}

}  // namespace quarn::Extractor
