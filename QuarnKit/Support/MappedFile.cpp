/*
 * Maps a whole file for reading and passes access hints to the kernel. open() closes its
 * descriptor once the mapping is tried, and the returned object owns the mapping until its
 * destructor unmaps it. advise() works on that same range.
 */
#include "QuarnKit/Support/MappedFile.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace quarn {

// Defined only here, so other code cannot create a Key, though make_shared needs the constructor
// public.
struct MappedFile::Key {};

namespace {

int adviceFor(MappedFile::Access access) {
    return access == MappedFile::Access::sequential ? MADV_SEQUENTIAL : MADV_RANDOM;
}

}  // namespace

std::shared_ptr<const MappedFile> MappedFile::open(const std::string& path, Access access) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat status {};
    void* data = MAP_FAILED;
    if (::fstat(fd, &status) == 0 && status.st_size > 0)
        data = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping keeps the file; the descriptor is not needed any more.
    ::close(fd);
    if (data == MAP_FAILED) return nullptr;
    ::madvise(data, static_cast<std::size_t>(status.st_size), adviceFor(access));
    return std::make_shared<const MappedFile>(Key{}, static_cast<const std::byte*>(data),
                                              static_cast<std::size_t>(status.st_size));
}

MappedFile::~MappedFile() { ::munmap(const_cast<std::byte*>(data_), size_); }

void MappedFile::advise(std::size_t offset, std::size_t size, Access access) const {
    // madvise takes whole pages: the range is widened to them.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Clamping offset first keeps size_ - offset from wrapping below zero.
    offset = std::min(offset, size_);
    size = std::min(size, size_ - offset);
    // With 4096-byte pages, offset 5000 and size 100 give begin 4096 and length 1004.
    const std::size_t begin = offset / page * page;
    auto* start = const_cast<std::byte*>(data_) + begin;
    const std::size_t length = offset + size - begin;
    ::madvise(start, length, adviceFor(access));
    ::madvise(start, length, MADV_WILLNEED);
}

}  // namespace quarn
