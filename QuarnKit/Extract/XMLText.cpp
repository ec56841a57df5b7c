#include "QuarnKit/Extract/XMLText.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include <expat.h>

#include "QuarnKit/Extract/XMLDepth.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::XMLText {
namespace {

// expat takes its input in int-sized pieces.
constexpr std::size_t kParseChunk = std::size_t{1} << 24;

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

// Receives each piece; returns false to stop the parse.
using Take = std::function<bool(std::string_view)>;

// The event handler of one parse. Invariants:
//   1. depth counts the wanted elements open now; it never drops below 0.
//   2. buffer holds the character data seen since the outermost open wanted
//      element started; it becomes one piece when that element ends, or
//      when it passes maxPiece bytes, which also ends the parse.
//   3. Once stopped, no event is looked at (expat may deliver a few more).
//   4. open_ never passes XMLDepth::kMaxDepth: deeper elements are cut from
//      the input, and one that entities nest deeper ends the parse.
class Collector {
public:
    Collector(const Names& wanted, const Names& breaks, std::size_t maxPiece, Take take)
        : wanted_(wanted), breaks_(breaks), maxPiece_(maxPiece), take_(std::move(take)) {}

    // Parses `xml` to its end, its first error or the first refused piece.
    void run(std::string_view xml) && {
        ParserPtr parser(XML_ParserCreate(nullptr));
        if (!parser) return;
        parser_ = parser.get();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &Collector::onStart, &Collector::onEnd);
        XML_SetCharacterDataHandler(parser_, &Collector::onText);
        XML_SetCdataSectionHandler(parser_, &Collector::onCdataStart, &Collector::onCdataEnd);
        // expat is never handed the elements past the depth bound, so the
        // stack of open elements it keeps stays small whatever the document.
        bool ok = true;
        XMLDepth::forEachShallowSpan(xml, XMLDepth::kMaxDepth, [&](std::string_view span) {
            ok = parse(span, false);
            return ok;
        });
        if (ok) parse({}, true);
    }

private:
    static Collector& self(void* data) { return *static_cast<Collector*>(data); }

    // Feeds `span` in int-sized pieces; false once the parse has ended.
    bool parse(std::string_view span, bool last) {
        do {
            const std::size_t take = std::min(span.size(), kParseChunk);
            const bool final = last && take == span.size();
            if (stopped_ || XML_Parse(parser_, span.data(), static_cast<int>(take), final) != XML_STATUS_OK) {
                return false;
            }
            span.remove_prefix(take);
        } while (!span.empty());
        return true;
    }

    void emit(std::string_view piece) {
        if (!take_(piece)) stop();
    }

    void stop() {
        if (stopped_) return;
        stopped_ = true;
        XML_StopParser(parser_, XML_FALSE);
    }

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) {
        Collector& c = self(data);
        // Only entity references can still nest this deep: the parse ends.
        if (++c.open_ > XMLDepth::kMaxDepth) c.stop();
        if (!c.stopped_ && c.wanted_.contains(std::string_view(name))) ++c.depth_;
    }

    static void XMLCALL onEnd(void* data, const XML_Char* name) {
        Collector& c = self(data);
        if (c.open_ > 0) --c.open_;
        if (c.stopped_) return;
        const std::string_view element(name);
        if (c.wanted_.contains(element)) {
            if (c.depth_ > 0) --c.depth_;
            if (c.depth_ == 0 && !c.buffer_.empty()) c.emit(std::exchange(c.buffer_, {}));
        }
        if (!c.stopped_ && c.breaks_.contains(element)) c.emit("\n");
    }

    static void XMLCALL onText(void* data, const XML_Char* text, int length) {
        Collector& c = self(data);
        if (c.stopped_ || c.depth_ == 0 || c.inCdata_) return;
        c.buffer_.append(text, static_cast<std::size_t>(length));
        if (c.buffer_.size() > c.maxPiece_) {
            c.emit(std::exchange(c.buffer_, {}));
            c.stop();
        }
    }

    static void XMLCALL onCdataStart(void* data) { self(data).inCdata_ = true; }
    static void XMLCALL onCdataEnd(void* data) { self(data).inCdata_ = false; }

    const Names& wanted_;
    const Names& breaks_;
    const std::size_t maxPiece_;
    const Take take_;
    XML_Parser parser_ = nullptr;
    std::string buffer_;
    int depth_ = 0;
    int open_ = 0;  // elements open now, wanted or not
    bool inCdata_ = false;  // CDATA text is never collected
    bool stopped_ = false;
};

// Pieces appended to a budget with every run of three or more line feeds
// made two, across piece boundaries.
class CollapsingWriter {
public:
    explicit CollapsingWriter(std::size_t limit) : out_(limit) {}

    // Appends `piece` less the line feeds that would make a run longer than
    // two, in as few appends as there are dropped runs.
    bool add(std::string_view piece) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            run_ = piece[i] == '\n' ? run_ + 1 : 0;
            if (run_ <= 2) continue;
            if (!out_.append(piece.substr(start, i - start))) return false;
            start = i + 1;
        }
        return out_.append(piece.substr(start));
    }

    std::string take() && { return std::move(out_).take(); }

private:
    TextBudget out_;
    std::size_t run_ = 0;  // line feeds at the end of the text so far
};

// A wanted element's text longer than this cannot fit `limit` bytes, however
// the budget cuts it; the margin leaves room for a split character.
std::size_t pieceBound(std::size_t limit) {
    return limit > TextBudget::kUnlimited - 8 ? TextBudget::kUnlimited : limit + 8;
}

bool isBlank(std::string_view piece) { return Text::trimmedView(piece).empty(); }

}  // namespace

std::string collect(std::string_view xml, const Names& elements, const Names& breakOn, std::size_t limit) {
    CollapsingWriter writer(limit);
    Collector(elements, breakOn, pieceBound(limit), [&](std::string_view piece) { return writer.add(piece); })
        .run(xml);
    return std::move(writer).take();
}

std::vector<std::string> collectList(std::string_view xml, const Names& elements) {
    const Names noBreaks;
    std::vector<std::string> pieces;
    Collector(elements, noBreaks, TextBudget::kUnlimited, [&](std::string_view piece) {
        if (!isBlank(piece)) pieces.emplace_back(piece);
        return true;
    }).run(xml);
    return pieces;
}

void appendJoined(std::string_view xml, const Names& elements, std::string_view separator, TextBudget& out) {
    const Names noBreaks;
    bool first = true;
    Collector(elements, noBreaks, pieceBound(out.room()), [&](std::string_view piece) {
        if (isBlank(piece)) return true;
        if (!first && !out.append(separator)) return false;
        first = false;
        return out.append(piece);
    }).run(xml);
}

}  // namespace quarn::XMLText
