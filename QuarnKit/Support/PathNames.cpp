/*
 * Cuts names out of paths by byte position. extension() and stem() share extensionDot, so they
 * agree on where a name splits. The string_view results point into the caller's path.
 */
#include "QuarnKit/Support/PathNames.hpp"

namespace quarn::PathNames {
namespace {

// Offset of the dot that starts the extension of `name`, or npos.
std::size_t extensionDot(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return std::string_view::npos;
    // In "..x" the last dot is at 1 and the first other character at 2, so only dots come before
    // it; in "a.txt" they are at 1 and 0.
    if (name.find_first_not_of('.') >= dot) return std::string_view::npos;
    return dot;
}

}  // namespace

std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    // "/" is returned whole, since cutting after its slash would leave nothing.
    if (slash == std::string_view::npos || path.size() == 1) return path;
    return path.substr(slash + 1);
}

std::string_view parentFolder(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    // Keeps the slash of "/a", whose folder is "/" and not "".
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string asciiLowercased(std::string_view name) {
    std::string out(name);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

std::string extension(std::string_view path) {
    std::string_view name = lastComponent(path);
    std::size_t dot = extensionDot(name);
    return dot == std::string_view::npos ? std::string() : asciiLowercased(name.substr(dot + 1));
}

std::string_view stem(std::string_view path) {
    std::string_view name = lastComponent(path);
    std::size_t dot = extensionDot(name);
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

}  // namespace quarn::PathNames
