// ProjectRoots: finds the software project a file belongs to, and tells a
// project's source files and documentation from the user's documents.
//
// A project root is the nearest folder above a file, strictly below a boundary
// folder (by default the user's home folder), that holds an entry named like
// one of markers() (".git", "package.json", ...). Names are compared exactly,
// letter case included, so a folder named "GIT" makes no project.
//
// Paths are "/"-separated byte strings. "Below" is decided at a path boundary:
// /home/anna is not below /home/ann.
//
// Thread safety: the two sets are built once on first use and then only read;
// every function may run on any thread. A Cache is used by one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace quarn::ProjectRoots {

using Set = std::unordered_set<std::string>;

// Folder path -> its project root, or nothing for a folder in no project below
// the boundary it was asked with. A missing entry means not yet known. The
// caller owns it and decides how long it lives; it only grows. Requires: one
// cache is used with one boundary only.
using Cache = std::unordered_map<std::string, std::optional<std::string>>;

// The 20 entry names that make a folder a project root.
const Set& markers();

// The 9 lower-case extensions of documentation files: "md", "mdx", "mdown",
// "markdown", "rst", "adoc", "asciidoc", "org", "txt".
const Set& documentationExtensions();

// The project root of the file at `filePath`, or nothing. Searches from the
// file's folder upwards while the folder lies strictly below `boundary`
// (homeFolder() when absent; nothing is found when that is unknown); the
// boundary itself is never listed. Each folder
// is listed at most once per cache: an answer found for a folder, positive or
// negative, is written into `cache` for every folder visited on the way. A
// folder that cannot be listed counts as empty. Never fails.
// Requires: `boundary`, when given, is a non-empty folder path.
[[nodiscard]] std::optional<std::string> root(std::string_view filePath,
                                              const std::optional<std::string>& boundary, Cache& cache);

// Whether the file at `path` in the project at `projectRoot` ("" for none) is
// program source: false without a project, else SourceFiles::isCode() of the
// file's name with no type identifier.
[[nodiscard]] bool isProjectSource(std::string_view path, std::string_view projectRoot);

// Whether the file at `path` in the project at `projectRoot` ("" for none) is
// documentation: false without a project, else whether documentationExtensions()
// holds the file's extension.
[[nodiscard]] bool isProjectDocumentation(std::string_view path, std::string_view projectRoot);

}  // namespace quarn::ProjectRoots
