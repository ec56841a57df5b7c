#include "Platform/Linux/MappedFile.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "Platform/Linux/FileDescriptor.hpp"
#include "Platform/Linux/PosixError.hpp"

namespace quarn {

MappedFile::MappedFile(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) throw PosixError("open " + path.string(), errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw PosixError("stat " + path.string(), errno);
    if (!S_ISREG(info.st_mode)) throw PosixError("map " + path.string(), EINVAL);
    size_ = static_cast<std::size_t>(info.st_size);
    if (size_ == 0) return;
    void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED) throw PosixError("map " + path.string(), errno);
    data_ = static_cast<const std::byte*>(data);
}

std::shared_ptr<const MappedFile> MappedFile::tryOpen(const std::filesystem::path& path) {
    try {
        return std::make_shared<const MappedFile>(path);
    } catch (const PosixError&) {
        return nullptr;
    }
}

void MappedFile::advise(std::span<const std::byte> range, Access access) const noexcept {
    if (range.empty()) return;
    // madvise takes whole pages: the range is widened to them.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(range.data()) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(range.data()) + range.size();
    auto* start = reinterpret_cast<void*>(begin);
    (void)::madvise(start, end - begin, access == Access::sequential ? MADV_SEQUENTIAL : MADV_RANDOM);
    if (access == Access::sequential) (void)::madvise(start, end - begin, MADV_WILLNEED);
}

void MappedFile::release(std::span<const std::byte> range) const noexcept {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(range.data()) + page - 1) / page * page;
    // The mapping's last page holds nothing after the file's end.
    const bool toTheEnd = range.data() + range.size() == data_ + size_;
    const auto end = (reinterpret_cast<std::uintptr_t>(range.data()) + range.size() + (toTheEnd ? page - 1 : 0)) /
                     page * page;
    // Only whole pages inside the range: a neighbour on a shared page may still be read.
    // The mapping is read-only and backed by the file, so dropped pages simply fault
    // back in from the page cache if they are read after all; failure changes nothing.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<std::byte*>(data_), size_);
}

}  // namespace quarn
