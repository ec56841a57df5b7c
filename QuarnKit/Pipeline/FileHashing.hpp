// FileHashing: the change-detection half of an indexing run's file handling:
// the quick hash of a file, the fingerprint of a document package, the type
// identifier of a file, and the hashing step that combines them into a
// HashedFile. Internal to the indexer.
//
// The quick hash is the SHA-256 of "<size>-<time>" followed by the first
// 65,536 bytes of the file (or by a package's fingerprint), so a change that
// keeps the size, the modification time and the first 64 KiB is not seen.
//
// Thread safety: pure functions of the file system; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Files/DirectoryEnumerator.hpp"
#include "QuarnKit/Pipeline/HashedFile.hpp"

namespace quarn::FileHashing {

struct PackageIndex {
    std::int64_t size = 0;    // total bytes of the regular files of the Index folder
    std::string fingerprint;  // their sorted "<path>-<size>-<time>" lines joined by "|"
    bool stalled = false;     // part of it did not answer in time (StallGuard)
};

// A time as the shortest decimal text that reads back as the same double, in
// fixed notation, always with a fractional part: 1700000000 -> "1700000000.0",
// 12.25 -> "12.25".
[[nodiscard]] std::string timeText(double seconds);

// 64 lower-case hexadecimal digits: the SHA-256 of the size in decimal, "-",
// timeText(modified), then `content`: a package's fingerprint, or the first
// 65,536 bytes of a file (nothing when they cannot be read).
[[nodiscard]] std::string quickHash(std::int64_t size, double modified, std::string_view content);

// The first 65,536 bytes of the regular file at `url`, empty when it cannot
// be opened or read; nothing when opening and reading it has not ended within
// `patience` (StallGuard), or its mount already counts as stalled.
[[nodiscard]] std::optional<std::string> head(const std::filesystem::path& url, std::chrono::milliseconds patience);

// The size and fingerprint of the "Index" folder inside the package `url`,
// every entry below it included (hidden ones too; links are not followed).
// Size 0 and an empty fingerprint when there is no such folder. Each call
// into a file system that can stall waits at most `patience`.
[[nodiscard]] PackageIndex packageIndex(const std::filesystem::path& url,
                                        std::chrono::milliseconds patience = DirectoryEnumerator::kDefaultPatience);

// The type identifier of `url`: the indexer's own choice for TypeScript,
// JavaScript module and Markdown extensions, else `declared` when given, else
// the type system's identifier for the extension, else "public.data".
[[nodiscard]] std::string resolvedType(const std::filesystem::path& url,
                                       const std::optional<std::string>& declared);

// Whether `url` names a folder that the file manager shows as one file.
// Decided by the name alone.
[[nodiscard]] bool isPackage(const std::filesystem::path& url);

// The hashing step of a run for one file: nothing when the entry cannot be
// examined or is neither a regular file nor a package folder (a FIFO, socket,
// device or symbolic link never reaches a reader). Each call into a file
// system that can stall waits at most `patience` (StallGuard): a file or
// package whose read does not end in time is hashed from its size and time
// alone and marked `stalled`; one whose examination does not, or whose file
// system already counts as stalled, or whose read fails with EIO, is marked
// `notYetRead` (and holds no more than its url when it was not examined).
[[nodiscard]] std::optional<HashedFile> hash(const std::filesystem::path& url, std::chrono::milliseconds patience);

}  // namespace quarn::FileHashing
