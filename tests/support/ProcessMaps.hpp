// ProcessMaps: what this process has mapped, from /proc/self/maps, so that a
// test can tell whether data is read in place from a file or held in the
// process's own memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quarn::test {

// The path of the file mapped at `address` (as the kernel names it: a file
// since replaced or removed ends in " (deleted)"); none when no file is
// mapped there (the heap, a stack, anonymous memory, nothing at all).
std::optional<std::string> fileMappedAt(const void* address);

// True iff the file at `path`, as it is now (not one it replaced), is mapped.
bool isMapped(const std::string& path);

// The bytes of the mappings of the file at `path` that are in this process's
// resident memory (their Rss in /proc/self/smaps).
std::size_t residentBytesOf(const std::string& path);

}  // namespace quarn::test
