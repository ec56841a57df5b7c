// Localization and LocaleTrees: recognise files that are translations of one
// another from their paths alone.
//
// A resource result is a (locale, groupKey) pair: files with the same group key
// are translations of one resource, told apart by their locale; an empty locale
// means a localisation file whose locale cannot be told from its path.
//
// Path segments: a path is split at "/" with empty segments dropped; joined
// paths are segments joined with "/" (no leading "/"). Segments keep their case.
//
// The locale test: a name passes when, with every "_" replaced by "-" and
// lower-cased, its first non-empty "-" piece has 2 or 3 characters and is an
// ISO 639 code ICU knows (fr, pt_BR, zh-Hans, EN-us pass).
//
// Thread safety: pure functions over immutable sets built once; a built
// LocaleTrees may be shared read-only.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quarn {

struct LocaleResource {
    std::string locale;
    std::string groupKey;

    bool operator==(const LocaleResource&) const = default;
};

namespace Localization {

using Set = std::unordered_set<std::string>;

// The 11 lower-case names of translation folders ("i18n", "locales", ...).
const Set& resourceDirectories();
// The 9 lower-case extensions of localisation files ("strings", "po", ...).
const Set& resourceExtensions();

// Whether `name` passes the locale test (see above).
bool passesLocaleTest(std::string_view name);

// The locale and group of a localisation resource, by precedence:
//   1. the first segment ending in ".lproj" (case-sensitive): its name without
//      the suffix is the locale, the group key the path with it replaced by "*";
//   2. under the first translation folder among all but the last segment: the
//      first later segment (the last one without its extension) that passes the
//      locale test; the group key has it (the whole file name for the last) as "*";
//   3. a localisation extension: empty locale, the path itself as group key.
// Nothing otherwise.
std::optional<LocaleResource> resource(std::string_view path);

// Whether resource(path) gives a result.
bool isResource(std::string_view path);

}  // namespace Localization

// The folders of the indexed paths below which locales are laid out: a folder
// with at least two language-named sub-folders, or with at least three
// language-named files, directly inside it.
struct LocaleTrees {
    // Joined paths (see above) of the folders below which locales are laid out.
    std::unordered_set<std::string> roots;

    LocaleTrees() = default;
    // Builds `roots` from all indexed file paths. Every segment from the second
    // to the one before the last that passes the locale test is counted under
    // its parent folder (under /home the second segment is a user's name, which
    // may itself be a language code such as "li"); a path with none counts its
    // file name without extension under its folder.
    explicit LocaleTrees(std::span<const std::string_view> paths);
    explicit LocaleTrees(std::initializer_list<std::string_view> paths)
        : LocaleTrees(std::span<const std::string_view>(paths.begin(), paths.size())) {}

    // Whether `path` is counted when the roots are built: the trees of two
    // lists of paths that differ only by paths not counted are the same.
    static bool counts(std::string_view path);

    // The locale and group of a path that lies in one of the roots, or nothing.
    std::optional<LocaleResource> resource(std::string_view path) const;

    bool operator==(const LocaleTrees&) const = default;
};

}  // namespace quarn
