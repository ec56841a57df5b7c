// OpenSafety: which search results are shown in the file manager rather than
// handed to the desktop's default application, which may run programs and
// launchers.
//
// Thread safety: any thread (QMimeDatabase is thread-safe).
#pragma once

#include <filesystem>

namespace quarn::OpenSafety {

// True when the file at `path` should be revealed instead of opened: it is not
// a regular file (links are not followed); its type, by name and content, is
// or is an alias of a program or launcher type (ELF programs and libraries,
// desktop entries, AppImages, Windows programs, Java archives); or it has an
// execute bit and its type inherits application/x-executable or text/plain
// (scripts and plain text). A document or picture with a stray execute bit
// still opens. The path is bytes; its name tells the type as UTF-8.
[[nodiscard]] bool revealsInsteadOfOpening(const std::filesystem::path& path);

}  // namespace quarn::OpenSafety
