/*
 * Finds the JSON of an animation and pulls out the words in it that look hand-written.
 * animationJSON() supplies the bytes, either from an archive entry or from a plain file that
 * passes the sniff, and authoredText() parses them and feeds one Harvest. Names go through
 * isAuthored(), which splits them into words and tests each against the generated-word table, the
 * integer check and isMachineID(); strings of text layers skip that test. The Harvest holds the
 * state shared by the steps: the strings kept, their lower-cased forms and a running byte count
 * that stops further additions.
 */
#include "QuarnKit/Extract/Lottie.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_set>
#include <vector>

#include <simdjson.h>

#include "QuarnKit/Extract/MiniZip.hpp"
#include "QuarnKit/Extract/TextBudget.hpp"
#include "Platform/Files/FileReader.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::Lottie {
namespace {

namespace dom = simdjson::dom;

constexpr std::size_t kSniffBytes = 2048;
constexpr std::size_t kMaxJSONBytes = 19'999'999;
// Levels 0 to 5 are visited, so root layers get six levels of nesting; asset layers start at 1 and
// get five.
constexpr int kMaxDepth = 5;
// Tested only on entry to walk(), so a list already being walked can push the total past this
// number. Root, marker and asset names are not held to it.
constexpr std::size_t kEnoughStrings = 200;
constexpr std::size_t kMinNameLength = 2;
constexpr std::size_t kMaxNameLength = 60;
constexpr std::size_t kMachineDigits = 5;

// Lower-case words that animation tools put into the names they generate.
const std::unordered_set<std::string_view>& generated() {
    // The views point at string literals, which last as long as the program. Lookups are exact, so
    // callers must lower-case first.
    static const std::unordered_set<std::string_view> words{
        "shape", "layer", "ellipse", "rectangle", "rect", "polystar", "star", "path", "group",
        "comp", "precomp", "nested", "scene", "main", "solid", "null", "camera", "adjustment",
        "matte", "mask", "light", "merge", "trim", "transform", "fill", "stroke", "gradient",
        "repeater", "rounded", "corners", "offset", "paths", "artboard", "vector", "object",
        "item", "segment", "copy", "outlines", "xmlid", "compound", "clip", "frame", "anchor",
        "untitled", "curve", "line", "point", "control", "guide", "temp", "asset", "image",
        "marker", "keyframe", "position", "rotation", "scale", "opacity", "color", "size",
    };
    return words;
}

// Calls `visit(character)` for each user-perceived character of `text`.
template <typename Visit>
void forEachCharacter(std::string_view text, Visit visit) {
    while (!text.empty()) {
        // The minimum of 1 guarantees that the loop advances, and so ends, even if the prefix
        // length comes back as 0.
        const std::size_t length = std::max<std::size_t>(1, Text::graphemePrefixLength(text, 1));
        visit(text.substr(0, length));
        text.remove_prefix(length);
    }
}

// A character made of several code points is classed by its first, so "e" followed by a combining
// accent counts as a letter.
char32_t firstCodePoint(std::string_view character) {
    std::size_t pos = 0;
    return Text::decodeNext(character, pos);
}

bool isNumberCharacter(std::string_view character) { return Text::isNumber(firstCodePoint(character)); }

bool isWordCharacter(std::string_view character) {
    const char32_t c = firstCodePoint(character);
    return Text::isLetter(c) || Text::isNumber(c);
}

// An optional sign, then ASCII digits whose value fits 64 bits.
bool readsAsInteger(std::string_view word) {
    std::string_view digits = word;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // std::from_chars accepts a leading minus but not a plus, so only the plus is dropped: "+7" is
    // parsed as "7", "-7" as it stands. Digits too large for 64 bits give an error and read as no
    // integer; isAuthored() still turns such a word down through isMachineID().
    std::string_view parsed = word[0] == '+' ? digits : word;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    return ec == std::errc() && end == parsed.data() + parsed.size();
}

struct Word {
    std::string text;
    // Counted in user-perceived characters, not bytes, so a single accented letter does not pass
    // as a two-character word.
    std::size_t characters = 0;
};

std::vector<Word> splitWords(std::string_view text) {
    // The last element is the word being built. A separator opens a new one only when that word
    // has text, so "shape - layer 24" gives "shape", "layer", "24" with no empty words between; an
    // empty one left at the end is popped.
    std::vector<Word> words(1);
    forEachCharacter(text, [&](std::string_view character) {
        if (isWordCharacter(character)) {
            words.back().text += character;
            ++words.back().characters;
        } else if (!words.back().text.empty()) {
            words.emplace_back();
        }
    });
    if (words.back().text.empty()) words.pop_back();
    return words;
}

// A list member all of whose elements are objects; anything else reads as an
// empty list.
std::vector<dom::object> objectList(dom::element value) {
    dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return {};
    std::vector<dom::object> out;
    for (dom::element item : array) {
        dom::object object;
        if (item.get_object().get(object) != simdjson::SUCCESS) return {};
        out.push_back(object);
    }
    return out;
}

// A missing key also gives an empty list, which lets walk() recurse without checking that the key
// exists.
std::vector<dom::object> objectList(dom::object parent, std::string_view key) {
    dom::element value;
    if (parent[key].get(value) != simdjson::SUCCESS) return {};
    return objectList(value);
}

// The view points into memory owned by the parser, so it must be copied before the parser is
// destroyed or parses again.
std::optional<std::string_view> stringMember(dom::object parent, std::string_view key) {
    std::string_view value;
    if (parent[key].get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
    return value;
}

std::optional<dom::object> objectMember(dom::object parent, std::string_view key) {
    dom::object value;
    if (parent[key].get_object().get(value) != simdjson::SUCCESS) return std::nullopt;
    return value;
}

// The strings one harvest has kept, each once (compared lower-cased).
class Harvest {
public:
    explicit Harvest(std::size_t limit) : limit_(limit) {}

    void add(std::string text) {
        if (full()) return;
        // Only the comparison uses lower case; the first spelling met is the one kept, so "Intro"
        // followed by "INTRO" leaves "Intro".
        if (seen_.insert(Text::lowercased(text)).second) {
            bytes_ += text.size() + 1;
            output_.push_back(std::move(text));
        }
    }

    // Keeps `name` trimmed when it is present and authored.
    void keep(std::optional<std::string_view> name) {
        if (name && isAuthored(*name)) add(Text::trimmed(*name));
    }

    void walk(const std::vector<dom::object>& items, int depth) {
        // Depth must be bounded because the nesting comes from the input. Once the harvest is
        // full, a loop already running goes on, but add() ignores what it finds.
        if (depth > kMaxDepth || output_.size() >= kEnoughStrings || full()) return;
        for (dom::object item : items) {
            keep(stringMember(item, "nm"));
            keepTexts(item);
            walk(objectList(item, "shapes"), depth + 1);
            walk(objectList(item, "it"), depth + 1);
        }
    }

    std::string joined() const {
        std::string out;
        for (const std::string& piece : output_) {
            if (!out.empty()) out += ' ';
            out += piece;
        }
        // add() stores the string that crosses the limit whole, so the joined text can be too long
        // until this cut.
        out.resize(utf8PrefixLength(out, limit_));
        return out;
    }

private:
    // Each string counts one extra byte for its separator, so the joined length is bytes_ - 1 and
    // this is true once that reaches the limit. With a limit of 10, "hello" and "world" count 12
    // and join to 11 bytes; a count of exactly 10 would join to only 9.
    bool full() const { return bytes_ > limit_; }

    // The strings shown by a text layer's keyframes, carriage returns made
    // spaces, kept untrimmed.
    void keepTexts(dom::object item) {
        auto text = objectMember(item, "t");
        auto document = text ? objectMember(*text, "d") : std::nullopt;
        if (!document) return;
        for (dom::object keyframe : objectList(*document, "k")) {
            auto style = objectMember(keyframe, "s");
            auto shown = style ? stringMember(*style, "t") : std::nullopt;
            if (!shown || Text::trimmedView(*shown).empty()) continue;
            std::string value(*shown);
            std::replace(value.begin(), value.end(), '\r', ' ');
            // Goes to add() rather than keep(), so displayed text such as "Layer 1" or a long
            // sentence survives although isAuthored() would refuse it as a name.
            add(std::move(value));
        }
    }

    const std::size_t limit_;
    std::size_t bytes_ = 0;  // of output_ joined, plus one
    std::vector<std::string> output_;
    std::unordered_set<std::string> seen_;
};

}  // namespace

bool looksLikeLottie(std::string_view data) {
    const std::string text = Text::decodeLossy(data.substr(0, kSniffBytes));
    auto has = [&](std::string_view key) { return text.find(key) != std::string::npos; };
    return has("\"layers\"") && has("\"fr\"") && (has("\"op\"") || has("\"ip\""));
}

std::optional<std::string> animationJSON(const std::filesystem::path& path) {
    if (PathNames::extension(path.native()) == "lottie") {
        auto archive = MiniZip::open(path);
        if (!archive) return std::nullopt;
        auto names = archive->names([](std::string_view name) {
            return name.starts_with("animations/") && name.ends_with(".json");
        });
        if (names.empty()) return std::nullopt;
        // MiniZip cuts at the limit without saying so. Asking for one byte more makes an oversized
        // entry show up as 20,000,000 bytes, which is refused instead of being parsed as truncated
        // JSON.
        auto json = archive->read(names.front(), kMaxJSONBytes + 1);
        if (json && json->size() > kMaxJSONBytes) return std::nullopt;
        return json;
    }
    auto bytes = FileReader::read(path, kMaxJSONBytes, FileReader::OverLimit::Refuse);
    if (!bytes || !looksLikeLottie(*bytes)) return std::nullopt;
    return bytes;
}

std::string authoredText(std::string_view json, std::size_t limit) {
    // Must outlive every element, object and view used below, since they all refer to its
    // document; the Harvest keeps its own copies.
    dom::parser parser;
    dom::object root;
    if (parser.parse(json.data(), json.size()).get_object().get(root) != simdjson::SUCCESS) return {};
    Harvest harvest(limit);
    harvest.keep(stringMember(root, "nm"));
    for (dom::object marker : objectList(root, "markers")) harvest.keep(stringMember(marker, "cm"));
    harvest.walk(objectList(root, "layers"), 0);
    for (dom::object asset : objectList(root, "assets")) {
        harvest.keep(stringMember(asset, "nm"));
        // Asset names are still kept after the walk has enough strings, but their layers are then
        // skipped.
        harvest.walk(objectList(asset, "layers"), 1);
    }
    return harvest.joined();
}

// "Shape Layer 24" fails because all three words are generated or integers, while "Hero shape"
// passes on "hero" alone. "A 7" fails too: "a" is not a generated word, but it is shorter than two
// characters.
bool isAuthored(std::string_view name) {
    const std::string t = Text::lowercased(Text::trimmedView(name));
    const std::size_t length = Text::graphemeCount(t);
    if (length < kMinNameLength || length > kMaxNameLength) return false;
    const std::vector<Word> words = splitWords(t);
    auto isGenerated = [](const Word& w) { return generated().contains(w.text) || readsAsInteger(w.text); };
    if (words.empty() || std::all_of(words.begin(), words.end(), isGenerated)) return false;
    return std::any_of(words.begin(), words.end(), [&](const Word& w) {
        return w.characters >= kMinNameLength && !isGenerated(w) && !isMachineID(w.text);
    });
}

bool isMachineID(std::string_view word) {
    std::size_t run = 0;
    bool found = false;
    forEachCharacter(word, [&](std::string_view character) {
        // Any other character restarts the count, so "a1234b5678" has runs of four and is no
        // identifier, while "id12345" is one.
        run = isNumberCharacter(character) ? run + 1 : 0;
        if (run >= kMachineDigits) found = true;
    });
    return found;
}

}  // namespace quarn::Lottie
