// FileReader: bounded reads of regular files, the only way the core reads a
// user's file into memory.
//
// Invariants:
//   1. Only regular files are read. A FIFO, socket, device or folder is refused
//      without being opened: the type is asked first, and files are then
//      opened with O_NONBLOCK and checked again with fstat before the first
//      read.
//   2. Files are read with read(2), never memory-mapped (a file truncated under
//      a mapping kills the process with SIGBUS).
//   3. At most `limit` bytes are ever held.
//   4. Files are opened read-only; nothing here writes, moves or deletes.
//
// Thread safety: pure functions of the file system; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Linux/FileDescriptor.hpp"

namespace quarn::FileReader {

enum class OverLimit {
    Truncate,  // a larger file yields its first `limit` bytes
    Refuse,    // a larger file yields nothing
};

enum class Links {
    Refuse,  // a symbolic link as the last component is refused
    Follow,  // a symbolic link is followed (its target must be a regular file)
};

// Opens `path` for reading iff it is a regular file (see invariant 1).
// Returns an invalid descriptor otherwise, or when it cannot be opened.
FileDescriptor openRegular(const std::filesystem::path& path, Links links = Links::Refuse);

// True iff `path` names a regular file, decided without opening it for reading.
bool isRegularFile(const std::filesystem::path& path, Links links = Links::Refuse);

// The bytes of the regular file at `path`, at most `limit` of them.
// Returns nothing when the path is not a readable regular file, when a read
// fails, or when the file is larger than `limit` and `overLimit` is Refuse
// (a file whose size already says so is then not read at all).
std::optional<std::string> read(const std::filesystem::path& path, std::size_t limit,
                                OverLimit overLimit = OverLimit::Truncate,
                                Links links = Links::Refuse);

// The same from an open descriptor, from its current offset.
std::optional<std::string> read(const FileDescriptor& fd, std::size_t limit,
                                OverLimit overLimit = OverLimit::Truncate);

}  // namespace quarn::FileReader
