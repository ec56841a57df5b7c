#include "Platform/Imaging/SvgBounds.hpp"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarn::SvgBounds {
namespace {

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

std::string_view localName(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The whole numbers of an attribute such as order="3 3"; INT_MAX for one that
// does not read as a number within bounds.
std::vector<int> numbersIn(std::string_view value) {
    std::vector<int> numbers;
    const char* at = value.data();
    const char* end = at + value.size();
    while (at < end) {
        while (at < end && (*at == ' ' || *at == ',' || *at == '\t' || *at == '\n' || *at == '\r')) ++at;
        if (at == end) break;
        double number = 0;
        auto [next, error] = std::from_chars(at, end, number);
        if (error != std::errc() || next == at) return {INT_MAX};
        numbers.push_back(number >= 0 && number < INT_MAX ? static_cast<int>(number) : INT_MAX);
        at = next;
    }
    return numbers;
}

// The graph of references between the elements that have ids. Node 0 stands
// for the document outside every element with an id. A reference link counts
// 1 towards a chain's length; a link from an element to an element with an id
// inside it counts 0, so that deeply grouped artwork is not taken for a chain.
class ReferenceGraph {
public:
    int node(std::string_view id) {
        auto [it, added] = ids_.try_emplace(std::string(id), static_cast<int>(edges_.size()));
        if (added) edges_.emplace_back();
        return it->second;
    }

    void contain(int outer, int inner) { edges_[static_cast<std::size_t>(outer)].push_back({inner, 0}); }
    void refer(int from, int to) { edges_[static_cast<std::size_t>(from)].push_back({to, 1}); }

    // True iff no path is longer than `bound` and no reference closes a cycle.
    bool chainsWithin(int bound) {
        longest_.assign(edges_.size(), kUnknown);
        for (int start = 0; start < static_cast<int>(edges_.size()); ++start) {
            if (longestFrom(start, 0, bound) > bound) return false;
        }
        return true;
    }

private:
    struct Link {
        int to;
        int length;
    };
    static constexpr int kUnknown = -1, kVisiting = -2;
    // Containment runs at most kMaxDepth deep between two references.
    static constexpr int kMaxFrames = (kMaxReferenceChain + 2) * (kMaxDepth + 1);

    // The longest path from `node`, or more than `bound` once that is certain.
    int longestFrom(int node, int frames, int bound) {
        int& known = longest_[static_cast<std::size_t>(node)];
        if (known == kVisiting) return INT_MAX;  // a cycle
        if (known != kUnknown) return known;
        if (frames > kMaxFrames) return INT_MAX;
        known = kVisiting;
        int longest = 0;
        for (const Link& link : edges_[static_cast<std::size_t>(node)]) {
            const int below = longestFrom(link.to, frames + 1, bound);
            longest = below > bound ? INT_MAX : std::max(longest, below + link.length);
            if (longest > bound) break;
        }
        longest_[static_cast<std::size_t>(node)] = longest;
        return longest;
    }

    std::unordered_map<std::string, int> ids_;
    std::vector<std::vector<Link>> edges_{{}};
    std::vector<int> longest_;
};

// The event handler of one scan. Invariant: owners_ holds, for each open
// element, the node of its nearest ancestor-or-self with an id.
class Scan {
public:
    bool run(std::string_view svg) && {
        std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser(XML_ParserCreate(nullptr));
        if (!parser || svg.size() > static_cast<std::size_t>(INT_MAX)) return false;
        parser_ = parser.get();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &Scan::onStart, &Scan::onEnd);
        if (XML_Parse(parser_, svg.data(), static_cast<int>(svg.size()), XML_TRUE) != XML_STATUS_OK) return false;
        return !refused_ && graph_.chainsWithin(kMaxReferenceChain);
    }

private:
    static Scan& self(void* data) { return *static_cast<Scan*>(data); }

    void refuse() {
        refused_ = true;
        XML_StopParser(parser_, XML_FALSE);
    }

    static void XMLCALL onStart(void* data, const XML_Char* rawName, const XML_Char** attributes) {
        Scan& s = self(data);
        if (s.refused_) return;
        const std::string_view name = localName(rawName);
        ++s.elements_;
        if (name == "text" || name == "tspan" || name == "textPath") ++s.texts_;
        if (name.starts_with("fe")) ++s.primitives_;
        int owner = s.owners_.empty() ? 0 : s.owners_.back();
        bool filtered = false;
        for (const XML_Char** a = attributes; a[0] && a[1]; a += 2) {
            const std::string_view attribute = localName(a[0]), value = a[1];
            if (attribute == "id") {
                const int node = s.graph_.node(value);
                s.graph_.contain(owner, node);
                owner = node;
            }
            if (!s.parameterFits(name, attribute, value)) return s.refuse();
            filtered = filtered || attribute == "filter" || (attribute == "style" && value.find("filter") != value.npos);
        }
        for (const XML_Char** a = attributes; a[0] && a[1]; a += 2) s.addReferences(owner, localName(a[0]), a[1]);
        if (filtered) ++s.filtered_;
        s.owners_.push_back(owner);
        if (s.elements_ > kMaxElements || static_cast<int>(s.owners_.size()) > kMaxDepth ||
            s.texts_ > kMaxTextElements || s.primitives_ > kMaxFilterPrimitives ||
            s.filtered_ > kMaxFilteredElements) {
            s.refuse();
        }
    }

    static void XMLCALL onEnd(void* data, const XML_Char*) {
        Scan& s = self(data);
        if (!s.owners_.empty()) s.owners_.pop_back();
    }

    static bool parameterFits(std::string_view element, std::string_view attribute, std::string_view value) {
        int bound = INT_MAX;
        if (element == "feConvolveMatrix" && attribute == "order") bound = kMaxConvolveOrder;
        if (element == "feTurbulence" && attribute == "numOctaves") bound = kMaxOctaves;
        if (bound == INT_MAX) return true;
        const std::vector<int> numbers = numbersIn(value);
        return std::all_of(numbers.begin(), numbers.end(), [bound](int n) { return n <= bound; });
    }

    // Links `owner` to every element that `value` names by "#id" (href) or
    // "url(#id)".
    void addReferences(int owner, std::string_view attribute, std::string_view value) {
        if (attribute == "href" && value.starts_with('#')) graph_.refer(owner, graph_.node(value.substr(1)));
        for (std::size_t at = value.find("url("); at != value.npos; at = value.find("url(", at + 4)) {
            std::string_view rest = value.substr(at + 4);
            rest.remove_prefix(std::min(rest.find_first_not_of(" '\""), rest.size()));
            if (!rest.starts_with('#')) continue;
            rest.remove_prefix(1);
            graph_.refer(owner, graph_.node(rest.substr(0, rest.find_first_of(" '\")"))));
        }
    }

    XML_Parser parser_ = nullptr;
    ReferenceGraph graph_;
    std::vector<int> owners_;
    int elements_ = 0, texts_ = 0, primitives_ = 0, filtered_ = 0;
    bool refused_ = false;
};

}  // namespace

bool acceptable(std::string_view svg) { return Scan().run(svg); }

}  // namespace quarn::SvgBounds
