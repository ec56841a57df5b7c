#include "Platform/Linux/MappedFile.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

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

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<std::byte*>(data_), size_);
}

}  // namespace quarn
