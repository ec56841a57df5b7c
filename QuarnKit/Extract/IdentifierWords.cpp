// Symbols::splitIdentifier() and Symbols::pathWords().
#include <unordered_set>

#include "QuarnKit/Extract/Characters.hpp"
#include "QuarnKit/Extract/Symbols.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::Symbols {
namespace {

using Characters::Character;

bool isNumber(const Character& c) { return Text::isNumber(c.first); }
bool isWordCharacter(const Character& c) { return Text::isLetter(c.first) || isNumber(c); }

// Whether a word boundary falls before chars[i], given that chars[i - 1] ends
// the current word.
bool isBoundaryBefore(const std::vector<Character>& chars, std::size_t i) {
    // Needs i to be at least 1; splitIdentifier() ensures it by asking only while a word is open.
    const Character& previous = chars[i - 1];
    const Character& current = chars[i];
    bool upper = Characters::isUppercase(current);
    bool previousUpper = Characters::isUppercase(previous);
    if (upper && !previousUpper) return true;  // camelCase
    if (upper && previousUpper && i + 1 < chars.size() && Characters::isLowercase(chars[i + 1])) {
        return true;  // the last capital of an acronym starts the next word: XML|File
    }
    // A change between letter and digit cuts in both directions: "utf8Text" splits into "utf", "8"
    // and "Text".
    return isNumber(previous) != isNumber(current);
}

}  // namespace

// Walks the characters once, growing the current word until a separator or boundary closes it.
// "parseXMLFile" gives "parse", "xml" and "file".
std::vector<std::string> splitIdentifier(std::string_view identifier) {
    const std::vector<Character> chars = Characters::split(identifier);
    std::vector<std::string> words;
    std::size_t start = 0, end = 0, length = 0;  // the current word: bytes and characters
    auto flush = [&] {
        // Words of one character are dropped. The length counts characters, not bytes, so a lone
        // accented letter goes too.
        if (length > 1) words.push_back(Text::lowercased(identifier.substr(start, end - start)));
        length = 0;
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const Character& c = chars[i];
        if (!isWordCharacter(c)) {
            flush();
            continue;
        }
        if (length > 0 && isBoundaryBefore(chars, i)) flush();
        // The subtraction is valid because c.text points into identifier's own bytes; it turns the
        // character back into a byte offset for substr.
        std::size_t offset = static_cast<std::size_t>(c.text.data() - identifier.data());
        if (length == 0) start = offset;
        end = offset + c.text.size();
        ++length;
    }
    // The last word has no following character to close it.
    flush();
    return words;
}

// Cuts the path at separators, splits the pieces into words and keeps the first occurrence of
// each. "src/HTTPServer2.cpp" gives "src", "http", "server" and "cpp"; the "2" is too short.
std::vector<std::string> pathWords(std::string_view path) {
    std::vector<std::string> words;
    std::unordered_set<std::string> seen;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t cut = path.find_first_of("/.-_ ", pos);
        if (cut == std::string_view::npos) cut = path.size();
        for (std::string& word : splitIdentifier(path.substr(pos, cut - pos))) {
            // insert() copies the word into the set, so moving it afterwards is fine.
            if (seen.insert(word).second) words.push_back(std::move(word));
        }
        // When no separator was left, cut is the path's size, and this step past it ends the loop.
        pos = cut + 1;
    }
    return words;
}

}  // namespace quarn::Symbols
