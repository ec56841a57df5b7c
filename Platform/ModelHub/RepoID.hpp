// RepoID: a hub repository id, "owner/name" or a bare "name".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn {

struct RepoID {
    std::string owner;  // empty for a bare name
    std::string name;

    // The id when `text` is one: one or two parts of letters, digits, '-',
    // '_' and '.', none empty, starting or ending with '-' or '.', or holding
    // "--" or "..", and at most 96 characters each.
    static std::optional<RepoID> parse(std::string_view text);

    // "owner/name", or "name".
    std::string text() const { return owner.empty() ? name : owner + "/" + name; }

    // The cache folder name: "models--owner--name".
    std::string cacheFolderName() const { return "models--" + (owner.empty() ? name : owner + "--" + name); }
};

}  // namespace quarn
