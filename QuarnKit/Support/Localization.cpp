/*
 * Works out from a path's segments which locale a file is for and which group of translations it
 * belongs to. Localization::resource judges one path alone. LocaleTrees takes two passes: its
 * constructor counts language-like names per folder over the whole list and keeps the folders with
 * enough of them in roots, and its resource then checks single paths against those roots. Both
 * rely on passesLocaleTest and put "*" where the locale stood, so that translations of one file
 * get equal keys.
 */
#include "QuarnKit/Support/Localization.hpp"

#include <unicode/uloc.h>

#include <unordered_map>

#include "QuarnKit/Support/PathNames.hpp"

namespace quarn {
namespace {

using Segments = std::vector<std::string_view>;

// The segments are views into `path`, whose bytes must outlive them. "/a//b" gives "a" and "b"; ""
// and "/" give none.
Segments split(std::string_view path) {
    Segments out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

// joined(segments, i) is the folder that holds segment i, which is how the roots are keyed and
// looked up.
std::string joined(const Segments& segments, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < segments.size(); ++i) {
        if (i > 0) out += '/';
        out += segments[i];
    }
    return out;
}

// The segments joined with the one at `index` replaced by `replacement`.
std::string joinedReplacing(Segments segments, std::size_t index, std::string_view replacement) {
    // The list came in by value, so the caller's segments keep the locale name. `index` must be in
    // range.
    segments[index] = replacement;
    return joined(segments, segments.size());
}

const std::unordered_set<std::string>& languageCodes() {
    static const std::unordered_set<std::string> codes = [] {
        std::unordered_set<std::string> out;
        for (const char* const* code = uloc_getISOLanguages(); code != nullptr && *code != nullptr; ++code) {
            out.insert(PathNames::asciiLowercased(*code));
        }
        return out;
    }();
    return codes;
}

}  // namespace

namespace Localization {

const Set& resourceDirectories() {
    static const Set set{"i18n", "l10n", "locale", "locales", "lang", "langs", "languages",
                         "translation", "translations", "localization", "localisation"};
    return set;
}

const Set& resourceExtensions() {
    static const Set set{"strings", "stringsdict", "xcstrings", "arb", "po",
                         "pot", "xliff", "xlf", "ftl"};
    return set;
}

bool passesLocaleTest(std::string_view name) {
    std::string normal = PathNames::asciiLowercased(name);
    for (char& ch : normal) {
        if (ch == '_') ch = '-';
    }
    // "pt_BR" is "pt-br" by now and yields the piece "pt"; the region is not checked. A name that
    // is empty or all dashes fails here.
    std::size_t start = normal.find_first_not_of('-');
    if (start == std::string::npos) return false;
    std::size_t end = normal.find('-', start);
    std::string piece = normal.substr(start, end == std::string::npos ? end : end - start);
    return (piece.size() == 2 || piece.size() == 3) && languageCodes().count(piece) > 0;
}

std::optional<LocaleResource> resource(std::string_view path) {
    Segments segments = split(path);
    if (segments.empty()) return std::nullopt;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        std::string_view s = segments[i];
        if (s.size() >= 6 && s.substr(s.size() - 6) == ".lproj") {
            return LocaleResource{std::string(s.substr(0, s.size() - 6)), joinedReplacing(segments, i, "*")};
        }
    }
    if (segments.size() >= 2) {
        for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
            if (!resourceDirectories().count(PathNames::asciiLowercased(segments[i]))) continue;
            for (std::size_t j = i + 1; j < segments.size(); ++j) {
                bool last = j + 1 == segments.size();
                std::string_view name = last ? PathNames::stem(segments[j]) : segments[j];
                if (passesLocaleTest(name)) {
                    return LocaleResource{std::string(name), joinedReplacing(segments, j, "*")};
                }
            }
            // The inner loop has already tried every later segment, including those below a nested
            // translation folder.
            break;
        }
    }
    if (resourceExtensions().count(PathNames::extension(segments.back()))) {
        return LocaleResource{"", std::string(path)};
    }
    return std::nullopt;
}

bool isResource(std::string_view path) { return resource(path).has_value(); }

}  // namespace Localization

LocaleTrees::LocaleTrees(std::span<const std::string_view> paths) {
    std::unordered_map<std::string, std::unordered_set<std::string>> folders, files;
    for (std::string_view path : paths) {
        Segments segments = split(path);
        if (segments.size() < 3) continue;
        bool found = false;
        for (std::size_t i = 1; i + 1 < segments.size(); ++i) {
            if (Localization::passesLocaleTest(segments[i])) {
                folders[joined(segments, i)].insert(PathNames::asciiLowercased(segments[i]));
                found = true;
            }
        }
        if (found) continue;
        std::string_view name = PathNames::stem(segments.back());
        if (Localization::passesLocaleTest(name)) {
            files[joined(segments, segments.size() - 1)].insert(PathNames::asciiLowercased(name));
        }
    }
    // The sets hold distinct lower-cased names, so many files under "en" count once.
    // "docs/site/en/a.md" and "docs/site/fr/a.md" together make "docs/site" a root.
    for (const auto& [folder, names] : folders) {
        if (names.size() >= 2) roots.insert(folder);
    }
    for (const auto& [folder, names] : files) {
        if (names.size() >= 3) roots.insert(folder);
    }
}

// Mirrors the constructor's choice of names, so the two must change together.
bool LocaleTrees::counts(std::string_view path) {
    Segments segments = split(path);
    if (segments.size() < 3) return false;
    for (std::size_t i = 1; i + 1 < segments.size(); ++i) {
        if (Localization::passesLocaleTest(segments[i])) return true;
    }
    return Localization::passesLocaleTest(PathNames::stem(segments.back()));
}

std::optional<LocaleResource> LocaleTrees::resource(std::string_view path) const {
    Segments segments = split(path);
    if (segments.size() <= 2) return std::nullopt;
    for (std::size_t i = 1; i + 1 < segments.size(); ++i) {
        if (Localization::passesLocaleTest(segments[i]) && roots.count(joined(segments, i))) {
            return LocaleResource{std::string(segments[i]), joinedReplacing(segments, i, "*")};
        }
    }
    std::string_view last = segments.back();
    std::string_view name = PathNames::stem(last);
    // roots does not record whether sub-folders or files made a folder a root, so
    // "docs/site/en.md" also matches a root that "en" and "fr" folders made.
    if (Localization::passesLocaleTest(name) && roots.count(joined(segments, segments.size() - 1))) {
        // Cut from the name itself, so the extension keeps its case in the key: "fr.JSON" gives
        // "*.JSON".
        std::string_view ext = name.size() < last.size() ? last.substr(name.size() + 1) : "";
        return LocaleResource{std::string(name), joinedReplacing(segments, segments.size() - 1,
                                                                 "*." + std::string(ext))};
    }
    return std::nullopt;
}

}  // namespace quarn
