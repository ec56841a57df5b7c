/*
 * Finds the project a file belongs to by climbing from its folder towards a boundary until a
 * folder holds a marker entry, so the nearest such folder wins. The caller's cache is asked before
 * each directory is read, and the answer, "no project" included, is stored for every folder
 * passed. The cache does not record the boundary, so one cache must serve one boundary only. The
 * two isProject tests take a root found earlier, where an empty one means no project.
 */
#include "QuarnKit/Index/ProjectRoots.hpp"

#include <dirent.h>

#include <memory>
#include <vector>

#include "Platform/Linux/HomeFolder.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/SourceFiles.hpp"

namespace quarn::ProjectRoots {
namespace {

// Whether `folder` lies strictly below `boundary`, tested at a path boundary:
// the boundary's text must be followed by "/" in the folder (or end in one).
// Nothing is below an empty boundary (an unknown home folder).
bool isBelow(std::string_view folder, std::string_view boundary) {
    // With boundary "/home/u", "/home/u2/x" passes starts_with but fails on the "2" that follows.
    // The size test rules out the boundary itself and keeps the index in range.
    if (boundary.empty() || folder.size() <= boundary.size() || !folder.starts_with(boundary)) return false;
    return boundary.ends_with('/') || folder[boundary.size()] == '/';
}

// unique_ptr calls this only for a non-null pointer, so a failed opendir never reaches closedir,
// and the early return in holdsMarker still closes the directory.
struct CloseDir {
    void operator()(DIR* dir) const noexcept { closedir(dir); }
};

// Whether the folder has an entry named like a marker; false when it cannot
// be listed.
bool holdsMarker(const std::string& folder) {
    std::unique_ptr<DIR, CloseDir> dir(opendir(folder.c_str()));
    if (!dir) return false;
    const Set& names = markers();
    while (const dirent* entry = readdir(dir.get()))
        if (names.contains(entry->d_name)) return true;
    return false;
}

void remember(Cache& cache, const std::vector<std::string>& visited, const std::optional<std::string>& answer) {
    for (const std::string& folder : visited) cache.insert_or_assign(folder, answer);
}

}  // namespace

// Only entry names are compared, so a marker counts whether it is a file or a folder.
const Set& markers() {
    static const Set set = {
        ".git", "package.json", "Cargo.toml", "go.mod", "pyproject.toml",
        "Package.swift", "pom.xml", "build.gradle", "build.gradle.kts", "requirements.txt",
        "Gemfile", "composer.json", "tsconfig.json", "pubspec.yaml", "mix.exs",
        "Podfile", "setup.py", "CMakeLists.txt", "deno.json", "bun.lockb",
    };
    return set;
}

const Set& documentationExtensions() {
    static const Set set = {"md", "mdx", "mdown", "markdown", "rst", "adoc", "asciidoc", "org", "txt"};
    return set;
}

std::optional<std::string> root(std::string_view filePath, const std::optional<std::string>& boundary,
                                Cache& cache) {
    // If the home folder is unknown, the limit is empty, isBelow fails at once and the answer is
    // nullopt.
    const std::string limit = boundary ? *boundary : homeFolder();
    std::vector<std::string> visited;
    std::string_view folder = PathNames::parentFolder(filePath);
    while (isBelow(folder, limit)) {
        std::string current(folder);
        if (auto known = cache.find(current); known != cache.end()) {
            // Copied out first, because remember writes to the same cache.
            std::optional<std::string> answer = known->second;
            remember(cache, visited, answer);
            return answer;
        }
        visited.push_back(current);
        if (holdsMarker(current)) {
            // For "/home/u/p/src/a.c" with a marker in "/home/u/p", both "src" and "p" are stored
            // with the answer "/home/u/p".
            remember(cache, visited, current);
            return current;
        }
        folder = PathNames::parentFolder(folder);
    }
    remember(cache, visited, std::nullopt);
    return std::nullopt;
}

bool isProjectSource(std::string_view path, std::string_view projectRoot) {
    return !projectRoot.empty() && SourceFiles::isCode(PathNames::lastComponent(path), "");
}

// Judged by the extension alone, so a README without one does not count.
bool isProjectDocumentation(std::string_view path, std::string_view projectRoot) {
    return !projectRoot.empty() &&
           documentationExtensions().contains(PathNames::extension(PathNames::lastComponent(path)));
}

}  // namespace quarn::ProjectRoots
