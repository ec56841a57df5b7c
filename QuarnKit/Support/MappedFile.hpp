// MappedFile: a file mapped read-only into memory (private mapping), for the
// files the search keeps beside its database and reads in place. The pages
// are the page cache's: the process holds no copy of its own, and the
// kernel reads them in as they are touched and may drop them again.
//
// Invariants:
//   1. A file replaced by a rename while it is mapped stays as it was for
//      this mapping. A file truncated while mapped is not: touching its lost
//      pages kills the process (SIGBUS), which is why every writer of these
//      files writes a new file and renames it over the old one.
//   2. bytes() covers the whole file as it was at open; an empty file
//      cannot be mapped.
//
// Thread safety: immutable after open; bytes() may be read from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace quarn {

class MappedFile {
public:
    // How the pages will be read, for the kernel's read-ahead.
    enum class Access { sequential, random };

    // The file at `path` mapped whole; nullptr when it cannot be opened,
    // is empty, or cannot be mapped. Never throws except std::bad_alloc.
    static std::shared_ptr<const MappedFile> open(const std::string& path, Access access);

    struct Key;  // only open() makes one
    MappedFile(const Key&, const std::byte* data, std::size_t size) : data_(data), size_(size) {}
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::byte> bytes() const { return {data_, size_}; }

    // Asks the kernel to read [offset, offset + size) in ahead of its use,
    // in the background, and how it will be read. Never fails: a refused
    // hint only means no read-ahead.
    void advise(std::size_t offset, std::size_t size, Access access) const;

private:
    const std::byte* data_;
    std::size_t size_;
};

}  // namespace quarn
