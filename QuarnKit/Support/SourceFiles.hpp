// SourceFiles: the system's one vocabulary of code-related file-name
// extensions and extension-less file names: which files are program source,
// configuration or build output, and which of them are read as plain text.
//
// Entries are lower-case; extensions carry no dot and follow the extension
// rule of PathNames. Nothing here touches the file system.
//
// Thread safety: the sets are built once on first use and then only read.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace quarn::SourceFiles {

using Set = std::unordered_set<std::string>;

// Programming, markup, style, query, build and shader languages (261).
const Set& languages();
// Configuration, project, manifest and patch files (62).
const Set& configuration();
// Build output and binary packages: code, but never read as text (39).
const Set& artifacts();
// Whole lower-case names of extension-less build and tool files (27).
const Set& names();
// languages() and configuration(): the extensions read as plain text (323).
const Set& readable();
// languages(), configuration() and artifacts(): code-related extensions (362).
const Set& all();

// Whether a file named `name` (a last path component) is read as plain source
// or configuration text: by its extension when it has one, else by names().
bool isReadable(std::string_view name);

// Whether a file named `name` with type identifier `uttype` (empty when unknown)
// is code-related. With an extension: all() holds it, or `uttype` contains
// "source" or "script" (case-sensitive). Without one: names() holds the name.
bool isCode(std::string_view name, std::string_view uttype);

}  // namespace quarn::SourceFiles
