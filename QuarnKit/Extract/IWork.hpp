// IWork: the text and slide count of Apple iWork documents (Pages, Numbers and
// Keynote: "pages", "numbers", "key"), read without any iWork software.
//
// A document is either a package folder whose "Index" subfolder holds the
// archive files (".iwa"), or one zip file whose "Index/" entries are them. Each
// archive file is undone (chunked Snappy, then protocol-buffers archives) and
// the strings of the two message types that carry the document's words are
// kept: type 2001 (its field 3 strings) and type 6005 (the field 3 strings of
// each field 3 entry). Template- and master-slide archives are never read.
//
// Invariants:
//   1. At most 48 MiB (0x3000000 bytes) are inflated per document; each archive
//      file is limited by what remains of that budget.
//   2. Only regular files are read in a package: a symbolic link, FIFO or
//      device named like an archive file is skipped, and at most 48 MiB of any
//      one archive file is read.
//   3. Nothing throws or reports: damage only drops the part it touches.
//
// Thread safety: a pure function of the file system; any number of documents
// may be read at once on different threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace quarn::IWork {

struct Contents {
    std::string text;    // the text pieces found, joined with "\n"
    int slideCount = 0;  // archive entries whose name after "Index/" starts with "Slide-"
};

// Reads the document at `path` (a package folder or a zip file).
//
// Text pieces are taken in the order of the sorted archive names, then of the
// payloads within a file, then of the fields within a message. Each piece has
// U+2028 and U+2029 turned into "\n" and U+FFFC removed, is trimmed, and is
// dropped when blank, not valid UTF-8, or already kept (exact comparison).
// Once the kept pieces reach `limit` characters (grapheme clusters), no
// further message or file is read; the message that crosses the limit is
// finished, so the text may be longer than `limit`.
//
// Returns nothing when the path is neither a folder nor a readable zip
// archive, or when it holds neither a text piece nor a slide entry.
[[nodiscard]] std::optional<Contents> read(const std::filesystem::path& path, std::size_t limit);

}  // namespace quarn::IWork
