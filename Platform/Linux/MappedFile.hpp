// MappedFile: a whole regular file mapped read-only into memory, unmapped when
// the object goes away.
//
// For large read-only model files, where mapping lets the page cache serve
// the bytes without a copy. User files are never mapped (see FileReader).
//
// Thread safety: the mapping is immutable; bytes() may be read from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

namespace quarn {

class MappedFile {
public:
    // Maps `path`. Throws PosixError when it cannot be opened, is not a regular
    // file or cannot be mapped. An empty file maps to no bytes.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::byte> bytes() const noexcept { return {data_, size_}; }

    // Says that `range` (inside bytes()) will not be read again soon: its
    // whole pages leave this process's resident memory. The bytes stay
    // readable; a later read maps them back from the file.
    void release(std::span<const std::byte> range) const noexcept;

private:
    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace quarn
