#include "QuarnKit/Extract/XMLText.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <expat.h>

#include "QuarnKit/Support/Text.hpp"

namespace quarn::XMLText {
namespace {

// expat takes its input in int-sized pieces.
constexpr std::size_t kParseChunk = std::size_t{1} << 24;

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

// The event handler of one parse. Invariants:
//   1. depth counts the wanted elements open now; it never drops below 0.
//   2. buffer holds the character data seen since the outermost open wanted
//      element started; it becomes one piece when that element ends.
class Collector {
public:
    Collector(const Names& wanted, const Names& breaks) : wanted_(wanted), breaks_(breaks) {}

    // Parses `xml` to its end or its first error, whichever comes first.
    std::vector<std::string> run(std::string_view xml) && {
        ParserPtr parser(XML_ParserCreate(nullptr));
        if (!parser) return {};
        XML_SetUserData(parser.get(), this);
        XML_SetElementHandler(parser.get(), &Collector::onStart, &Collector::onEnd);
        XML_SetCharacterDataHandler(parser.get(), &Collector::onText);
        XML_SetCdataSectionHandler(parser.get(), &Collector::onCdataStart, &Collector::onCdataEnd);
        do {
            const std::size_t take = std::min(xml.size(), kParseChunk);
            const bool last = take == xml.size();
            if (XML_Parse(parser.get(), xml.data(), static_cast<int>(take), last) != XML_STATUS_OK) break;
            xml.remove_prefix(take);
        } while (!xml.empty());
        return std::move(pieces_);
    }

private:
    static Collector& self(void* data) { return *static_cast<Collector*>(data); }

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) {
        Collector& c = self(data);
        if (c.wanted_.contains(std::string_view(name))) ++c.depth_;
    }

    static void XMLCALL onEnd(void* data, const XML_Char* name) {
        Collector& c = self(data);
        const std::string_view element(name);
        if (c.wanted_.contains(element)) {
            if (c.depth_ > 0) --c.depth_;
            if (c.depth_ == 0 && !c.buffer_.empty()) c.pieces_.push_back(std::exchange(c.buffer_, {}));
        }
        if (c.breaks_.contains(element)) c.pieces_.emplace_back("\n");
    }

    static void XMLCALL onText(void* data, const XML_Char* text, int length) {
        Collector& c = self(data);
        if (c.depth_ > 0 && !c.inCdata_) c.buffer_.append(text, static_cast<std::size_t>(length));
    }

    static void XMLCALL onCdataStart(void* data) { self(data).inCdata_ = true; }
    static void XMLCALL onCdataEnd(void* data) { self(data).inCdata_ = false; }

    const Names& wanted_;
    const Names& breaks_;
    std::vector<std::string> pieces_;
    std::string buffer_;
    int depth_ = 0;
    bool inCdata_ = false;  // CDATA text is never collected
};

// `text` with every run of three or more line feeds made two.
std::string collapseBlankLines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t run = 0;
    for (char c : text) {
        run = c == '\n' ? run + 1 : 0;
        if (run <= 2) out.push_back(c);
    }
    return out;
}

}  // namespace

std::string collect(std::string_view xml, const Names& elements, const Names& breakOn) {
    const std::vector<std::string> pieces = Collector(elements, breakOn).run(xml);
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    return collapseBlankLines(joined);
}

std::vector<std::string> collectList(std::string_view xml, const Names& elements) {
    const Names noBreaks;
    std::vector<std::string> pieces = Collector(elements, noBreaks).run(xml);
    std::erase_if(pieces, [](const std::string& piece) { return Text::trimmedView(piece).empty(); });
    return pieces;
}

}  // namespace quarn::XMLText
