/*
 * Serves a folder of in-memory files through FUSE and leaves chosen calls unanswered, so that
 * whoever made them blocks as on a dead network share. One thread takes requests from the kernel
 * and runs the handlers; a handler whose call is marked to stall parks the request in a list
 * instead of replying. Test threads switch stalling, read the count and release the parked
 * requests under a mutex. Mounting must succeed before any of this works, and a refusal is kept as
 * text. Without libfuse3 the same interface is built, but it only refuses.
 */
#include "support/StalledMount.hpp"

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#ifdef QUARN_HAVE_FUSE3

// Must come before the include, since the header picks the API by it.
#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quarn::test {

// Holds everything the serving thread touches. `files` and `listing` are filled in before that
// thread starts and not changed afterwards, so the handlers read them without the lock.
struct StalledMount::Server {
    // The kernel may answer from its cache for this long, so a repeated stat need not reach the
    // handlers again.
    static constexpr double kCacheSeconds = 3600;
    static constexpr time_t kModified = 1'700'000'000;
    // What a quick hash reads: 64 KiB, and one byte more to tell a longer file.
    static constexpr off_t kHeadBytes = 65'537;

    std::vector<File> files;
    Stall listing = Stall::Nothing;
    std::filesystem::path folder;
    std::string refusal;
    fuse_session* session = nullptr;
    bool mounted = false;
    int stop = -1;  // an eventfd that ends the serving loop
    std::thread loop;

    // State below is protected by mutex.
    std::mutex mutex;
    // Requests without a reply yet; the caller of each stays blocked until it gets one. A request
    // must be answered exactly once.
    std::vector<fuse_req_t> waiting;
    // Only grows: release() does not lower it, and calls failed after a release are not added.
    int held = 0;  // calls held back so far
    bool stalling = true;
    // Never reset, so a mount that was released does not hold calls back again.
    bool released = false;

    // The user data is the `this` that start() gives to the session.
    static Server& of(fuse_req_t request) { return *static_cast<Server*>(fuse_req_userdata(request)); }

    // Inode 1 is the folder; file i is inode i + 2.
    const File* file(fuse_ino_t inode) const {
        // The first test also keeps the unsigned subtraction from wrapping. With four files, inode
        // 5 is the last, index 3.
        if (inode < 2 || inode - 2 >= files.size()) return nullptr;
        return &files[inode - 2];
    }

    // An inode that is no file is described as the folder, so callers must rule out unknown inodes
    // first.
    struct stat attributes(fuse_ino_t inode) const {
        struct stat st {};
        st.st_ino = inode;
        st.st_mtime = kModified;
        st.st_ctime = kModified;
        if (const File* entry = file(inode)) {
            st.st_mode = S_IFREG | 0444;
            st.st_nlink = 1;
            st.st_size = static_cast<off_t>(entry->bytes.size());
        } else {
            st.st_mode = S_IFDIR | 0755;
            st.st_nlink = 2;
        }
        return st;
    }

    // True iff `request` is held back or failed here because `stall` is the
    // call it stands for and `marked` the one that stalls.
    bool holds(fuse_req_t request, Stall stall, Stall marked) {
        // After true the handler must return without replying, because the request is either
        // parked or already answered. After false the handler has to answer it.
        if (stall != marked) return false;
        std::lock_guard lock(mutex);
        if (!stalling) return false;
        if (released) {
            fuse_reply_err(request, EIO);
            return true;
        }
        waiting.push_back(request);  // answered by release()
        ++held;
        return true;
    }

    static void lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
        Server& server = of(request);
        for (std::size_t i = 0; i < server.files.size(); ++i) {
            if (parent != FUSE_ROOT_ID || server.files[i].name != name) continue;
            // Looking up a name already returns its attributes, so a file marked for them stalls
            // here, before any getattr.
            if (server.holds(request, Stall::Attributes, server.files[i].stalls)) return;
            fuse_entry_param entry {};
            entry.ino = i + 2;
            entry.attr = server.attributes(entry.ino);
            entry.attr_timeout = kCacheSeconds;
            entry.entry_timeout = kCacheSeconds;
            fuse_reply_entry(request, &entry);
            return;
        }
        fuse_reply_err(request, ENOENT);
    }

    static void getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
        Server& server = of(request);
        if (inode != FUSE_ROOT_ID && !server.file(inode)) {
            fuse_reply_err(request, ENOENT);
            return;
        }
        if (const File* entry = server.file(inode); entry && server.holds(request, Stall::Attributes, entry->stalls)) {
            return;
        }
        const struct stat st = server.attributes(inode);
        fuse_reply_attr(request, &st, kCacheSeconds);
    }

    static void readdir(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
        Server& server = of(request);
        if (inode != FUSE_ROOT_ID) {
            fuse_reply_err(request, ENOTDIR);
            return;
        }
        if (server.holds(request, Stall::Listing, server.listing)) return;
        // The whole listing is rebuilt for each call, and the reply is the part from `offset` on.
        std::string listing;
        auto add = [&](const char* name, fuse_ino_t entry) {
            const struct stat st = server.attributes(entry);
            const std::size_t at = listing.size();
            // With no buffer, fuse_add_direntry only reports the size the entry needs. The second
            // call fills it in, with the listing's new length as the position at which the next
            // entry starts; the kernel sends that back to continue.
            listing.resize(at + fuse_add_direntry(request, nullptr, 0, name, nullptr, 0));
            fuse_add_direntry(request, listing.data() + at, listing.size() - at, name, &st,
                              static_cast<off_t>(listing.size()));
        };
        add(".", FUSE_ROOT_ID);
        add("..", FUSE_ROOT_ID);
        for (std::size_t i = 0; i < server.files.size(); ++i) add(server.files[i].name.c_str(), i + 2);
        // At the end of the listing this leaves an empty reply, which tells the kernel that there
        // are no more entries.
        const std::size_t from = std::min(listing.size(), static_cast<std::size_t>(offset));
        fuse_reply_buf(request, listing.data() + from, std::min(size, listing.size() - from));
    }

    static void open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
        Server& server = of(request);
        const File* entry = server.file(inode);
        if (!entry) {
            fuse_reply_err(request, inode == FUSE_ROOT_ID ? EISDIR : ENOENT);
            return;
        }
        // The files are read-only; opening for writing fails at once and is not held back.
        if ((info->flags & O_ACCMODE) != O_RDONLY) {
            fuse_reply_err(request, EACCES);
            return;
        }
        if (server.holds(request, Stall::Open, entry->stalls)) return;
        // Past the page cache, so that every read reaches read() below.
        info->direct_io = entry->stalls == Stall::Read || entry->stalls == Stall::ReadPastHead ? 1 : 0;
        fuse_reply_open(request, info);
    }

    static void read(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
        Server& server = of(request);
        const File* entry = server.file(inode);
        if (!entry) {
            fuse_reply_err(request, ENOENT);
            return;
        }
        if (server.holds(request, Stall::Read, entry->stalls)) return;
        // What counts is where a read starts. Reads at 0 and at 65536 are served, and one at 65537
        // is held.
        if (offset >= kHeadBytes && server.holds(request, Stall::ReadPastHead, entry->stalls)) return;
        // A start past the end is clamped, so the reader gets zero bytes, the usual end of file.
        const std::size_t from = std::min(entry->bytes.size(), static_cast<std::size_t>(offset));
        fuse_reply_buf(request, entry->bytes.data() + from, std::min(size, entry->bytes.size() - from));
    }

    // The session's own loop blocks on the device; this one also wakes for `stop`.
    void serve() {
        // The library allocates the memory on the first receive and reuses it for later ones,
        // which is why it is freed once, after the loop.
        fuse_buf buffer {};
        for (;;) {
            pollfd watched[2] = {{fuse_session_fd(session), POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // `stop` becomes readable when the destructor writes to it; an error or hang-up on the
            // device means the mount has gone.
            if (watched[1].revents != 0 || (watched[0].revents & (POLLERR | POLLHUP)) != 0) break;
            const int received = fuse_session_receive_buf(session, &buffer);
            if (received == -EINTR || received == -EAGAIN) continue;
            if (received <= 0) break;
            // Handlers run on this thread. Parking a request returns at once, so other calls are
            // still answered while some are held.
            fuse_session_process_buf(session, &buffer);
        }
        std::free(buffer.mem);
    }

    void start() {
        // Each early return below leaves `mounted` false and no thread running, with the reason in
        // `refusal`.
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            refusal = std::string("FUSE is not available: /dev/fuse: ") + std::strerror(errno);
            return;
        }
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        static const fuse_lowlevel_ops operations = [] {
            fuse_lowlevel_ops ops {};
            ops.lookup = lookup;
            ops.getattr = getattr;
            ops.readdir = readdir;
            ops.open = open;
            ops.read = read;
            return ops;
        }();
        char program[] = "quarn-stalled-mount";
        char* argv[] = {program, nullptr};
        fuse_args args = FUSE_ARGS_INIT(1, argv);
        // The session keeps this address, so the Server must not move while it lives.
        session = fuse_session_new(&args, &operations, sizeof operations, this);
        fuse_opt_free_args(&args);
        if (!session) {
            refusal = "FUSE is not available: no session could be made";
            return;
        }
        if (fuse_session_mount(session, folder.c_str()) != 0) {
            refusal = "FUSE is not available: mounting was refused";
            return;
        }
        mounted = true;
        // Made before the thread, whose poll watches it from the first round.
        stop = ::eventfd(0, EFD_CLOEXEC);
        loop = std::thread([this] { serve(); });
    }

    void release() {
        std::lock_guard lock(mutex);
        // Flag and list change under one lock, so a call that would be held is either parked
        // already and failed here, or finds the flag set and fails by itself. None is left
        // waiting, and a second release finds an empty list.
        released = true;
        for (fuse_req_t request : waiting) fuse_reply_err(request, EIO);
        waiting.clear();
    }

    ~Server() {
        // The order matters: blocked callers are freed first, then the thread is stopped and
        // joined, and only then does the session it uses go away.
        release();
        if (loop.joinable()) {
            const std::uint64_t one = 1;
            // An eventfd takes exactly eight bytes, and a count above zero makes it readable.
            static_cast<void>(::write(stop, &one, sizeof one));
            loop.join();
        }
        if (session) {
            // Closes the device first, so the kernel fails whatever is still
            // asked of the mount, then unmounts lazily: a descriptor still
            // open below it does not keep the mount.
            if (mounted) fuse_session_unmount(session);
            fuse_session_destroy(session);
        }
        if (stop >= 0) ::close(stop);
    }
};

StalledMount::StalledMount(const std::filesystem::path& folder, std::vector<File> files, Stall listing)
    : server_(std::make_unique<Server>()) {
    // All fields are set before start(), which may launch the thread that reads them.
    server_->files = std::move(files);
    server_->listing = listing;
    server_->folder = folder;
    server_->start();
}

// Defaulted here, where Server is a complete type that can be deleted.
StalledMount::~StalledMount() = default;

bool StalledMount::mounted() const { return server_->mounted; }

const std::string& StalledMount::refusal() const { return server_->refusal; }

void StalledMount::setStalling(bool stalling) {
    std::lock_guard lock(server_->mutex);
    // Affects only calls that arrive later; those already parked wait for release().
    server_->stalling = stalling;
}

void StalledMount::release() { server_->release(); }

int StalledMount::heldReads() const {
    std::lock_guard lock(server_->mutex);
    // Counts held lookups, opens and listings as well as reads. A test can wait for it to rise to
    // know that a call is stuck.
    return server_->held;
}

}  // namespace quarn::test

#else  // without libfuse3

namespace quarn::test {

// Stands in when the library is absent, so tests compile either way and can report this reason
// when they find nothing mounted.
struct StalledMount::Server {
    std::string refusal = "FUSE is not available: built without libfuse3";
};

StalledMount::StalledMount(const std::filesystem::path&, std::vector<File>, Stall) : server_(std::make_unique<Server>()) {}

StalledMount::~StalledMount() = default;

bool StalledMount::mounted() const { return false; }

const std::string& StalledMount::refusal() const { return server_->refusal; }

void StalledMount::setStalling(bool) {}

void StalledMount::release() {}

// No call can be held without a mount.
int StalledMount::heldReads() const { return 0; }

}  // namespace quarn::test

#endif
