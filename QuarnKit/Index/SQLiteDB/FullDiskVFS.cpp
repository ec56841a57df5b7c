#include "QuarnKit/Index/SQLiteDB/FullDiskVFS.hpp"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

namespace quarn::FullDiskVFS {
namespace {

constexpr const char* kName = "quarn-fulldisk";

// The locks of the shared-memory index, as SQLite numbers them: the slot of
// a reader that reads the database file alone, or (as this VFS's
// connections do) through an index in memory, and the first slot of the
// readers that use the log; a writer restarts the log only while it holds
// every one of the latter exclusively.
constexpr int kDatabaseReaderLock = 3;
constexpr int kFirstLogReaderLock = 4;

// The I/O methods this VFS needs of the default VFS's files.
constexpr int kMethodsVersion = 3;

// A file of this VFS: the default VFS's file in the bytes after it.
struct File {
    sqlite3_file base;
    sqlite3_file* real;
    bool attached;
};

sqlite3_vfs* defaultVFS = nullptr;

sqlite3_file* realOf(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

// Passes a method on to the default VFS's file.
template <auto Method>
struct Forward;
template <class R, class... A, R (*sqlite3_io_methods::*Method)(sqlite3_file*, A...)>
struct Forward<Method> {
    static R call(sqlite3_file* file, A... args) {
        sqlite3_file* real = realOf(file);
        return (real->pMethods->*Method)(real, args...);
    }
};

int shmMap(sqlite3_file* file, int, int regionSize, int, void volatile** mapped) {
    *mapped = nullptr;
    auto* self = reinterpret_cast<File*>(file);
    if (!self->attached) {
        // Attaching to the shared index (never growing it) gives the locks
        // of the other connections' index, which this one takes as theirs.
        void volatile* ignored = nullptr;
        const int rc = self->real->pMethods->xShmMap(self->real, 0, regionSize, 0, &ignored);
        if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_READONLY) return rc;
        self->attached = true;
    }
    return SQLITE_READONLY_CANTINIT;
}

// Holds the first log reader's slot beside the database reader's, which is
// the one a connection of this VFS reads under.
int shmLock(sqlite3_file* file, int offset, int count, int flags) {
    sqlite3_file* real = realOf(file);
    const auto lock = real->pMethods->xShmLock;
    if (offset != kDatabaseReaderLock || count != 1 || (flags & SQLITE_SHM_SHARED) == 0)
        return lock(real, offset, count, flags);
    if ((flags & SQLITE_SHM_UNLOCK) != 0) {
        (void)lock(real, kFirstLogReaderLock, 1, flags);
        return lock(real, offset, count, flags);
    }
    int rc = lock(real, offset, count, flags);
    if (rc != SQLITE_OK) return rc;
    rc = lock(real, kFirstLogReaderLock, 1, flags);
    if (rc != SQLITE_OK) (void)lock(real, offset, count, SQLITE_SHM_SHARED | SQLITE_SHM_UNLOCK);
    return rc;
}

const sqlite3_io_methods kMethods = {
    kMethodsVersion,
    Forward<&sqlite3_io_methods::xClose>::call,
    Forward<&sqlite3_io_methods::xRead>::call,
    Forward<&sqlite3_io_methods::xWrite>::call,
    Forward<&sqlite3_io_methods::xTruncate>::call,
    Forward<&sqlite3_io_methods::xSync>::call,
    Forward<&sqlite3_io_methods::xFileSize>::call,
    Forward<&sqlite3_io_methods::xLock>::call,
    Forward<&sqlite3_io_methods::xUnlock>::call,
    Forward<&sqlite3_io_methods::xCheckReservedLock>::call,
    Forward<&sqlite3_io_methods::xFileControl>::call,
    Forward<&sqlite3_io_methods::xSectorSize>::call,
    Forward<&sqlite3_io_methods::xDeviceCharacteristics>::call,
    shmMap,
    shmLock,
    Forward<&sqlite3_io_methods::xShmBarrier>::call,
    Forward<&sqlite3_io_methods::xShmUnmap>::call,
    Forward<&sqlite3_io_methods::xFetch>::call,
    Forward<&sqlite3_io_methods::xUnfetch>::call,
};

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* self = reinterpret_cast<File*>(file);
    self->base.pMethods = nullptr;
    self->real = reinterpret_cast<sqlite3_file*>(self + 1);
    self->attached = false;
    const int rc = defaultVFS->xOpen(defaultVFS, name, self->real, flags, outFlags);
    if (self->real->pMethods == nullptr) return rc;
    if (self->real->pMethods->iVersion < kMethodsVersion) {
        self->real->pMethods->xClose(self->real);
        return SQLITE_CANTOPEN;
    }
    self->base.pMethods = &kMethods;
    return rc;
}

sqlite3_vfs makeVFS() {
    defaultVFS = sqlite3_vfs_find(nullptr);
    if (defaultVFS == nullptr) throw std::runtime_error("sqlite: no default VFS");
    // The default VFS's own functions take this one as theirs: none of them
    // but xOpen reads more of it than what is copied here.
    sqlite3_vfs vfs = *defaultVFS;
    vfs.szOsFile = static_cast<int>(sizeof(File)) + defaultVFS->szOsFile;
    vfs.pNext = nullptr;
    vfs.zName = kName;
    vfs.xOpen = open;
    return vfs;
}

}  // namespace

const char* name() {
    static sqlite3_vfs vfs = makeVFS();
    static const int registered = sqlite3_vfs_register(&vfs, 0);
    if (registered != SQLITE_OK) throw std::runtime_error("sqlite: cannot register the full disk's VFS");
    return kName;
}

bool serves(sqlite3* db) noexcept {
    sqlite3_vfs* vfs = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || vfs == nullptr) return false;
    return std::strcmp(vfs->zName, kName) == 0;
}

}  // namespace quarn::FullDiskVFS
