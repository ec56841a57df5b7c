/*
 * Parses text in the format of /proc/self/mountinfo into a list of mounts and tells which mount
 * holds a path, marking the types whose server may stop answering. Parsing splits each line into
 * fields, undoes their escapes and keeps the lines it can read, in file order. Resolving a path
 * walks it component by component, following links through a callback supplied by the caller. Each
 * prefix is matched against the table before the callback sees it, so the walk stops asking as
 * soon as it reaches a mount that can stall.
 */
#include "Platform/Files/MountTable.hpp"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <filesystem>
#include <system_error>

namespace quarn {
namespace {

// More links than this in one path is a loop, as the kernel counts (ELOOP).
constexpr int kMaxLinks = 40;

// Types whose answers come from a server that may never give them. "fuse"
// names FUSE file systems without a subtype; the others start "fuse.".
// autofs stands for what it mounts on demand, usually a network share.
constexpr std::array<std::string_view, 19> kStallingTypes = {
    "nfs",  "nfs4",    "cifs",   "smb3",      "smbfs",    "ncpfs", "9p",     "afs",  "ceph",  "glusterfs",
    "davfs", "coda",   "lustre", "orangefs",  "virtiofs", "sshfs", "fuse",   "fuseblk", "autofs"};

// A field as /proc/self/mountinfo spells it: space, tab, line feed and
// backslash as three octal digits after a backslash.
std::string unescaped(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // i + 1 is at most field.size(), so substr cannot throw; near the end it gives fewer than
        // three characters and the backslash is kept as it is. "\040" becomes 0 * 64 + 4 * 8 + 0 =
        // 32, a space.
        const std::string_view digits = field.substr(i + 1, 3);
        if (field[i] == '\\' && digits.size() == 3 && digits.find_first_not_of("01234567") == std::string_view::npos) {
            out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool isBelow(std::string_view path, std::string_view mountPoint) {
    if (mountPoint == "/") return true;
    if (!path.starts_with(mountPoint)) return false;
    // The match must end at a component boundary: "/mnt/ab" starts with "/mnt/a" but is not below
    // it.
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

// The space-separated fields of a line.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t end = std::min(line.find(' ', start), line.size());
        if (end > start) out.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::optional<dev_t> deviceOf(std::string_view majorMinor) {
    const std::size_t colon = majorMinor.find(':');
    unsigned major = 0, minor = 0;
    if (colon == std::string_view::npos) return std::nullopt;
    const char* begin = majorMinor.data();
    if (std::from_chars(begin, begin + colon, major).ec != std::errc() ||
        std::from_chars(begin + colon + 1, begin + majorMinor.size(), minor).ec != std::errc()) {
        return std::nullopt;
    }
    return ::makedev(major, minor);
}

// "<id> <parent> <major:minor> <root> <mount point> <options> [<optional>…] - <type> <source> <options>"
std::optional<MountTable::Mount> parsedLine(std::string_view line) {
    const std::vector<std::string_view> parts = fields(line);
    if (parts.size() < 8) return std::nullopt;
    // The optional fields begin at index 6 and there may be none, so the "-" is searched for from
    // there. With none, "-" is at 6 and the type at 7, hence the minimum of eight fields.
    std::size_t separator = 6;
    while (separator < parts.size() && parts[separator] != "-") ++separator;
    const std::optional<dev_t> device = deviceOf(parts[2]);
    if (!device || separator + 1 >= parts.size()) return std::nullopt;
    MountTable::Mount mount{*device, unescaped(parts[4]), unescaped(parts[separator + 1])};
    mount.canStall = MountTable::canStall(mount.type);
    return mount;
}

// Puts the components of `path` on the stack `pending`, the first on top.
void pushComponents(std::string_view path, std::vector<std::string>& pending) {
    std::vector<std::string> forward;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) forward.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    // Reversed, so that the back of the vector is the next component: "a/b" is appended as b, a.
    // What was already pending stays underneath and is walked afterwards.
    pending.insert(pending.end(), forward.rbegin(), forward.rend());
}

}  // namespace

MountTable MountTable::parse(std::string_view mountinfo) {
    MountTable table;
    while (!mountinfo.empty()) {
        const std::size_t end = std::min(mountinfo.find('\n'), mountinfo.size());
        if (std::optional<Mount> mount = parsedLine(mountinfo.substr(0, end))) {
            table.anyCanStall_ = table.anyCanStall_ || mount->canStall;
            table.mounts_.push_back(std::move(*mount));
        }
        // The last line may lack its line feed; end + 1 would then pass the end of the text, which
        // remove_prefix does not allow.
        mountinfo.remove_prefix(std::min(end + 1, mountinfo.size()));
    }
    return table;
}

bool MountTable::canStall(std::string_view type) {
    if (type.starts_with("fuse.")) return true;
    for (const std::string_view stalling : kStallingTypes) {
        if (type == stalling) return true;
    }
    return false;
}

std::vector<std::pair<dev_t, std::string>> MountTable::stalling() const {
    std::vector<std::pair<dev_t, std::string>> mounts;
    for (const Mount& mount : mounts_) {
        if (mount.canStall) mounts.emplace_back(mount.device, mount.point);
    }
    return mounts;
}

const MountTable::Mount* MountTable::holding(std::string_view spelled) const {
    const Mount* best = nullptr;
    for (const Mount& mount : mounts_) {
        // The longest mount point wins. On a tie >= picks the later line, since a mount made over
        // the same point hides the earlier one.
        if (isBelow(spelled, mount.point) && (!best || mount.point.size() >= best->point.size())) best = &mount;
    }
    return best;
}

std::optional<MountTable::Place> MountTable::resolve(std::string_view path, const ReadLink& readLink) const {
    if (mounts_.empty()) return std::nullopt;
    std::vector<std::string> pending;  // components still to walk, the next on top
    pushComponents(path, pending);
    // Pushed after the path's own components, so the current folder's are on top and walked first.
    if (!path.starts_with('/')) {
        std::error_code error;
        pushComponents(std::filesystem::current_path(error).native(), pending);
    }

    std::string resolved;  // "" stands for "/"
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            // "/a/b" becomes "/a", and "/a" becomes "". At the root rfind finds nothing and the
            // erase starts at the end, so ".." stays there.
            resolved.erase(std::min(resolved.rfind('/'), resolved.size()));
            continue;
        }
        std::string candidate = resolved + "/" + part;
        // Must come before readLink: reading a link on such a mount could itself block. The mount
        // point itself counts as being on the mount.
        if (const Mount* mount = holding(candidate); mount && mount->canStall) {
            // Nothing on it is asked: the rest is taken as spelled.
            while (!pending.empty()) {
                candidate += "/" + pending.back();
                pending.pop_back();
            }
            std::string spelled = std::filesystem::path(candidate).lexically_normal().native();
            if (spelled.size() > 1 && spelled.ends_with('/')) spelled.pop_back();
            // Looked up again because a ".." in the rest can lead off the mount:
            // "/net/share/../../etc" normalises to "/etc". It is also done before spelled is moved
            // from. The pointer refers into mounts_, so it is valid only while the table is.
            const Mount* holder = holding(spelled);
            return Place{std::move(spelled), holder};
        }
        // Past kMaxLinks, components are taken as plain names, which ends the walk of a link loop.
        std::optional<std::string> target = links < kMaxLinks ? readLink(candidate) : std::nullopt;
        if (!target) {
            resolved = std::move(candidate);
            continue;
        }
        ++links;
        // A relative target continues from the link's own folder, because candidate was never
        // stored in resolved: in "/a", a link to "../c" leads to "/c".
        if (target->starts_with('/')) resolved.clear();
        pushComponents(*target, pending);
    }
    if (resolved.empty()) resolved.push_back('/');
    const Mount* holder = holding(resolved);
    return Place{std::move(resolved), holder};
}

std::optional<std::string> readSymbolicLink(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    // readlink cuts a long target short without an error, so a completely filled buffer may be
    // incomplete and is treated as no link.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
    return std::string(target, static_cast<std::size_t>(length));
}

}  // namespace quarn
