// StalledMount: a FUSE file system of its own for one test, the stand-in for a
// hung NFS, SMB or sshfs mount. It is served by a thread of this process and
// holds one folder of files. The call a file is marked to stall on (looking
// it up and its attributes: stat(2); opening it; reading it), and the
// folder's listing when `listing` is set, is never answered until release()
// (or the end of the object), and then fails with EIO, unless stalling is
// off for the moment. Everything else is answered at once.
//
// Where FUSE is not available (built without libfuse3, no /dev/fuse, mounting
// not permitted), mounted() is false, refusal() says why, and the test skips.
//
// The destructor always releases the waiting reads, stops the serving thread
// (which never blocks on the device, so it always stops) and unmounts, so
// nothing of it outlives the test; were the process to die first, the kernel
// ends the connection with it, and the mount point fails at once
// ("Transport endpoint is not connected") instead of hanging.
//
// Thread safety: release() from any thread; the rest from one thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quarn::test {

class StalledMount {
public:
    // ReadPastHead: reads of what a quick hash reads (the first 64 KiB and
    // one byte) are answered, later ones stall.
    enum class Stall { Nothing, Attributes, Open, Read, ReadPastHead, Listing };

    struct File {
        std::string name;
        std::string bytes;
        Stall stalls = Stall::Nothing;  // any but Listing
    };

    // Mounts the files on `folder`, which is created when missing; with
    // `listing` Stall::Listing, listing the folder stalls.
    StalledMount(const std::filesystem::path& folder, std::vector<File> files, Stall listing = Stall::Nothing);
    ~StalledMount();
    StalledMount(const StalledMount&) = delete;
    StalledMount& operator=(const StalledMount&) = delete;

    [[nodiscard]] bool mounted() const;
    [[nodiscard]] const std::string& refusal() const;

    // Whether stalling calls are held back (the default) or, until then,
    // answered like the others: a mount that works, then stalls.
    void setStalling(bool stalling);

    // Fails every call still waiting, and every later stalling call, with
    // EIO. Idempotent.
    void release();

    // Stalling calls held back so far, released ones included.
    [[nodiscard]] int heldReads() const;

private:
    struct Server;
    std::unique_ptr<Server> server_;
};

}  // namespace quarn::test
