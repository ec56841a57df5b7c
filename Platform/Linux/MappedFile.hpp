// MappedFile: a whole regular file mapped read-only into memory, unmapped when
// the object goes away.
//
// For large read-only files (model files, the search's files beside its
// database), where mapping lets the page cache serve the bytes without a
// copy. User files are never mapped (see FileReader).
//
// A file replaced by a rename while it is mapped stays as it was for this
// mapping; a file truncated while mapped does not: touching its lost pages
// kills the process (SIGBUS). Writers of mapped files therefore write a new
// file and rename it over the old one, never in place.
//
// Thread safety: the mapping is immutable; bytes() may be read from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>

namespace quarn {

class MappedFile {
public:
    // Maps `path`. Throws PosixError when it cannot be opened, is not a regular
    // file or cannot be mapped. An empty file maps to no bytes.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();

    // The file at `path` mapped, or nullptr where the constructor throws.
    static std::shared_ptr<const MappedFile> tryOpen(const std::filesystem::path& path);
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::byte> bytes() const noexcept { return {data_, size_}; }

    // Says that `range` (inside bytes()) will not be read again soon: its
    // whole pages (the file's last one counting as whole) leave this
    // process's resident memory. The bytes stay
    // readable; a later read maps them back from the file.
    void release(std::span<const std::byte> range) const noexcept;

    // How `range` (inside bytes()) will be read, for the kernel's read-ahead:
    // in order (its pages are then also read in ahead, in the background) or
    // here and there. A refused hint changes nothing.
    enum class Access { sequential, random };
    void advise(std::span<const std::byte> range, Access access) const noexcept;

private:
    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace quarn
