/*
 * Splits an id at its first slash and checks every part with the same rules, returning an empty
 * optional for text that is no id.
 */
#include "Platform/ModelHub/RepoID.hpp"

#include <algorithm>

namespace quarn {
namespace {

bool isValidPart(std::string_view part) {
    if (part.empty() || part.size() > 96) return false;
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    };
    if (!std::all_of(part.begin(), part.end(), allowed)) return false;
    if (part.front() == '-' || part.front() == '.' || part.back() == '-' || part.back() == '.') return false;
    return part.find("--") == std::string_view::npos && part.find("..") == std::string_view::npos;
}

}  // namespace

std::optional<RepoID> RepoID::parse(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) {
        if (!isValidPart(text)) return std::nullopt;
        return RepoID{"", std::string(text)};
    }
    // A second slash stays in `name` and fails the character check there, so "a/b/c" is refused on
    // "b/c"; "a/" and "/b" are refused on their empty part.
    const auto owner = text.substr(0, slash), name = text.substr(slash + 1);
    if (!isValidPart(owner) || !isValidPart(name)) return std::nullopt;
    return RepoID{std::string(owner), std::string(name)};
}

}  // namespace quarn
