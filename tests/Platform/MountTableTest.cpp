// Which file system a path leads to, and whether it can stall for good, from
// a mount table and symbolic links made up for each case.
#include "Platform/Files/MountTable.hpp"

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <map>
#include <string>

namespace quarn {
namespace {

// A desktop's table: a root disk, /home on its own disk, a share at /mnt/nas
// (with a local disk mounted inside it), sshfs below the home folder, a
// folder name with a space, and a bind mount of the share.
constexpr const char* kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "23 22 8:2 / /home rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
    "24 22 0:40 / /mnt/nas rw,relatime shared:3 master:1 - nfs4 nas:/export rw\n"
    "25 24 8:3 / /mnt/nas/usb rw - ext4 /dev/sdb1 rw\n"
    "26 23 0:41 / /home/u/remote\\040box rw,nosuid - fuse.sshfs host: rw\n"
    "27 22 0:40 /export/photos /srv/photos rw - nfs4 nas:/export rw\n"
    "28 22 0:5 / /proc rw - proc proc rw\n"
    "garbage that is no mount line\n";

// Links as readlink(2) would give them.
const std::map<std::string, std::string> kLinks = {
    {"/home/u/nas", "/mnt/nas"},
    {"/home/u/docs", "work/docs"},
    {"/home/u/work", "/home/u/projects"},
    {"/home/u/loop", "/home/u/loop"},
    {"/home/u/up", "../u/remote box/inner"},
};

// Stands in for readlink over kLinks. The function returned holds the bare pointer, so the vector
// passed as asked must outlive it.
MountTable::ReadLink fakeLinks(std::vector<std::string>* asked = nullptr) {
    return [asked](const std::string& path) -> std::optional<std::string> {
        // Recorded before the lookup, so a path that turns out to be no link counts as asked as
        // well.
        if (asked) asked->push_back(path);
        const auto found = kLinks.find(path);
        // No value means the path is not a link, and resolving goes on with the path as it is.
        if (found == kLinks.end()) return std::nullopt;
        return found->second;
    };
}

TEST(MountTableTest, APathLiesOnTheFileSystemItLeadsTo) {
    // The last line of the table is not a mount entry. Parsing has to pass over it and keep the
    // others.
    const MountTable table = MountTable::parse(kMountInfo);
    ASSERT_TRUE(table.anyCanStall());
    struct Case {
        const char* path;
        const char* leadsTo;
        dev_t device;
        bool canStall;
    };
    // The deepest mount point wins, matched by whole path components: /mnt/nas/usb/a is on the
    // local disk 8:3, and /mnt/nasty/a is not on the share. Relative links start from their own
    // folder, so /home/u/docs leads to /home/u/work/docs, and the link at work then gives
    // /home/u/projects/docs. A link to itself ends with the path unchanged, on the file system
    // that holds it.
    const Case cases[] = {
        {"/home/u/a.txt", "/home/u/a.txt", ::makedev(8, 2), false},
        {"/etc/passwd", "/etc/passwd", ::makedev(8, 1), false},
        {"/mnt/nas/film.mkv", "/mnt/nas/film.mkv", ::makedev(0, 40), true},
        {"/mnt/nas", "/mnt/nas", ::makedev(0, 40), true},
        {"/mnt/nasty/a", "/mnt/nasty/a", ::makedev(8, 1), false},
        {"/mnt/nas/usb/a", "/mnt/nas/usb/a", ::makedev(8, 3), false},
        {"/srv/photos/a.jpg", "/srv/photos/a.jpg", ::makedev(0, 40), true},
        {"/home/u/nas/film.mkv", "/mnt/nas/film.mkv", ::makedev(0, 40), true},
        {"/home/u/docs/plan.md", "/home/u/projects/docs/plan.md", ::makedev(8, 2), false},
        {"/home/u/remote box/x", "/home/u/remote box/x", ::makedev(0, 41), true},
        {"/home/u/up/x", "/home/u/remote box/inner/x", ::makedev(0, 41), true},
        {"/home/u/./a/../b", "/home/u/b", ::makedev(8, 2), false},
        {"/home/u/loop/a", "/home/u/loop/a", ::makedev(8, 2), false},
        {"/proc/self/status", "/proc/self/status", ::makedev(0, 5), false},
        {"/", "/", ::makedev(8, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::optional<MountTable::Place> place = table.resolve(c.path, fakeLinks());
        // Both the place and its mount are needed by the checks below, so a missing one ends the
        // test before it is dereferenced.
        ASSERT_TRUE(place && place->mount);
        EXPECT_EQ(place->path, c.leadsTo);
        EXPECT_EQ(place->mount->device, c.device);
        EXPECT_EQ(place->mount->canStall, c.canStall);
    }
}

// Reading a link on a share that has stalled could itself hang. Resolving must therefore stop
// asking once the path reaches such a mount, and take the remaining components as they stand.
TEST(MountTableTest, NothingBelowAFileSystemThatCanStallIsAsked) {
    const MountTable table = MountTable::parse(kMountInfo);
    std::vector<std::string> asked;
    const auto place = table.resolve("/home/u/nas/a/b/c.txt", fakeLinks(&asked));
    ASSERT_TRUE(place && place->mount);
    EXPECT_TRUE(place->mount->canStall);
    // The link /home/u/nas may be read, since it lies on a local disk. Once it has led to
    // /mnt/nas, neither that folder nor a, b or c.txt below it may be asked about.
    for (const std::string& path : asked) EXPECT_FALSE(path.starts_with("/mnt/nas")) << path;
}

TEST(MountTableTest, NetworkAndFuseTypesCanStallLocalOnesCannot) {
    for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "9p", "ceph", "fuse", "fuse.sshfs", "fuse.rclone",
                             "fuseblk", "autofs", "glusterfs", "davfs", "afs"}) {
        EXPECT_TRUE(MountTable::canStall(type)) << type;
    }
    // fusectl begins with "fuse" yet cannot stall, so a bare prefix test would be wrong. An empty
    // type counts as local.
    for (const char* type : {"ext4", "xfs", "btrfs", "tmpfs", "proc", "sysfs", "overlay", "vfat", "fusectl", ""}) {
        EXPECT_FALSE(MountTable::canStall(type)) << type;
    }
}

TEST(MountTableTest, AnEmptyOrLocalTableHasNothingThatStalls) {
    // With no mounts at all there is nothing a path could lie on, so even an absolute path gives
    // no place.
    EXPECT_FALSE(MountTable::parse("").resolve("/a", fakeLinks()));
    const MountTable local = MountTable::parse("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    EXPECT_FALSE(local.anyCanStall());
    // Links are still followed when nothing can stall. Here /mnt/nas is a plain folder on the root
    // disk, so the same link that led to a share above now ends on a local mount.
    const auto place = local.resolve("/home/u/nas/x", fakeLinks());
    ASSERT_TRUE(place && place->mount);
    EXPECT_EQ(place->path, "/mnt/nas/x");
    EXPECT_FALSE(place->mount->canStall);
}

}  // namespace
}  // namespace quarn
