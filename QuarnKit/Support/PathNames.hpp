// PathNames: the one rule for file-name extensions and related name pieces.
//
// Names are byte strings: nothing here decodes or validates UTF-8, so a file
// name that is not valid UTF-8 passes through unchanged.
//
// The extension rule (every Part that compares extensions uses it):
//   1. Only the last path component counts ("a.d/b" has no extension).
//   2. The extension is the text after the last ".", lower-cased (ASCII only).
//   3. No extension when the name has no ".", ends with "." ("file."), or has
//      nothing but dots before its last "." (".gitignore", "..x").
// So "a.tar.gz" -> "gz", "MAIN.SWIFT" -> "swift", ".gitignore" -> "".
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace quarn::PathNames {

// The last component of a "/"-separated path, ignoring trailing slashes.
std::string_view lastComponent(std::string_view path);

// The folder part of a "/"-separated path: everything before its last "/";
// "/" for a path directly in the root folder, "" for a path without a "/".
// Nothing is normalised ("/a//b" gives "/a/").
std::string_view parentFolder(std::string_view path);

// The lower-cased extension of the last component, without the dot; empty when
// there is none (see the rule above).
std::string extension(std::string_view path);

// The last component without its extension and dot (the whole component when
// it has no extension by the rule above).
std::string_view stem(std::string_view path);

// ASCII lower-casing of a name; bytes above 0x7F are kept.
std::string asciiLowercased(std::string_view name);

}  // namespace quarn::PathNames
