/*
 * Works out which user folders to offer by combining a fixed table with the records of the
 * user-dirs file. records() reads the file line by line, with quotedValue() undoing the escapes
 * and resolve() making each path absolute. offers() then walks the table, takes the recorded path
 * or the plain name under home, and drops folders that are home itself, missing or already listed.
 */
#include "QuarnApp/Onboarding/Setup/UserFolders.hpp"

#include <QDir>
#include <QFile>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <system_error>

namespace quarn::UserFolders {
namespace {

namespace fs = std::filesystem;

struct Entry {
    const char* key;   // the record's name
    const char* name;  // the folder under home without a record
    bool selected;
};

// The order matters twice: it is the order of the offers, and where two entries lead to the same
// folder the earlier one gives its selection.
constexpr Entry kEntries[] = {{"DESKTOP", "Desktop", true},
                              {"DOCUMENTS", "Documents", true},
                              {"DOWNLOAD", "Downloads", true},
                              {"PICTURES", "Pictures", false}};

// The path of a quoted value: "$HOME/…" under `home`, or absolute; none for
// anything else.
std::optional<fs::path> resolve(const std::string& value, const fs::path& home) {
    static const std::string homePrefix = "$HOME";
    if (value.rfind(homePrefix, 0) == 0) {
        const std::string rest = value.substr(homePrefix.size());
        // "$HOME" alone means home itself, but "$HOMES/x" names another variable and is refused.
        // relative_path() below strips the leading slash of the rest, because joining an absolute
        // path with / would discard home.
        if (!rest.empty() && rest.front() != '/') return std::nullopt;
        return (home / fs::path(rest).relative_path()).lexically_normal();
    }
    if (value.empty() || value.front() != '/') return std::nullopt;
    return fs::path(value).lexically_normal();
}

// The unescaped text between the quotes of `line`'s value; none when the
// line is not of the form NAME="…".
std::optional<std::string> quotedValue(const std::string& line, std::size_t from) {
    if (from >= line.size() || line[from] != '"') return std::nullopt;
    std::string value;
    for (std::size_t i = from + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') return value;
        // The backslash is skipped and the character after it taken as it is, so an escaped quote
        // joins the value instead of ending it.
        if (c == '\\' && i + 1 < line.size()) ++i;
        value.push_back(line[i]);
    }
    return std::nullopt;
}

// The usable records of the file, by key.
std::map<std::string, fs::path> records(const fs::path& file, const fs::path& home) {
    std::map<std::string, fs::path> found;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 4, "XDG_") != 0) continue;
        const std::size_t equals = line.find('=', start);
        // For "XDG_DESKTOP_DIR=" at start 0, equals is 15, and the key is the 7 characters from
        // index 4, "DESKTOP". The start + 8 bound refuses "XDG_DIR=", where prefix and suffix
        // would share the underscore and the key length would wrap below zero.
        if (equals == std::string::npos || equals < start + 8 || line.compare(equals - 4, 4, "_DIR") != 0) continue;
        const std::string key = line.substr(start + 4, equals - 4 - (start + 4));
        const auto value = quotedValue(line, equals + 1);
        if (!value) continue;
        if (auto path = resolve(*value, home)) found.emplace(key, *path);
    }
    return found;
}

fs::path withoutTrailingSeparator(fs::path path) {
    // "/home/u/" becomes "/home/u", so that the same folder written both ways compares equal; the
    // root stays "/".
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) return path.parent_path();
    return path;
}

bool sameFolder(const fs::path& a, const fs::path& b) {
    std::error_code error;
    // equivalent() also recognises one folder reached by two paths, such as through a symbolic
    // link. With the error code it returns false instead of throwing when a path cannot be
    // examined.
    return a == b || fs::equivalent(a, b, error);
}

}  // namespace

std::vector<Offer> offers(const fs::path& home, const fs::path& userDirsFile) {
    const fs::path normalHome = withoutTrailingSeparator(home.lexically_normal());
    const std::map<std::string, fs::path> recorded = records(userDirsFile, normalHome);
    std::vector<Offer> result;
    for (const Entry& entry : kEntries) {
        const auto record = recorded.find(entry.key);
        const fs::path path =
            withoutTrailingSeparator(record != recorded.end() ? record->second : normalHome / entry.name);
        std::error_code error;
        if (sameFolder(path, normalHome) || !fs::is_directory(path, error)) continue;
        bool listed = false;
        for (const Offer& offer : result) listed = listed || sameFolder(offer.path, path);
        if (!listed) result.push_back({path, entry.selected});
    }
    return result;
}

std::vector<Offer> offers() {
    const fs::path home = QFile::encodeName(QDir::homePath()).toStdString();
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored just like an unset or empty one.
    const fs::path configHome = config && *config == '/' ? fs::path(config) : home / ".config";
    return offers(home, configHome / "user-dirs.dirs");
}

}  // namespace quarn::UserFolders
