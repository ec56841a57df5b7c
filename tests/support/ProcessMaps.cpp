/*
 * Turns the kernel's text about this process's mappings into answers for one address or one path.
 * Two of the lookups share a walk over the maps file that parses a line at a time and stops when
 * its visitor returns true; the resident size needs the longer smaps format and parses that
 * itself. Nothing is cached, so each call sees the mappings of that moment.
 */
#include "support/ProcessMaps.hpp"

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>

namespace quarn::test {
namespace {

// Covers the addresses from `start` up to, but not including, `end`.
struct Mapping {
    std::uintptr_t start = 0, end = 0;
    std::string path;  // empty unless a file is mapped
};

// Calls `visit` with each mapping of the process until it returns true.
void forEachMapping(const std::function<bool(const Mapping&)>& visit) {
    std::ifstream maps("/proc/self/maps");
    // Each line: start-end permissions offset device inode [path].
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        Mapping mapping;
        char dash = 0;
        std::string permissions, offset, device;
        unsigned long inode = 0;
        // Addresses and offset are hexadecimal and the inode decimal, hence the switch; `dash`
        // takes up the sign between the two addresses.
        fields >> std::hex >> mapping.start >> dash >> mapping.end >> permissions >> offset >> device >> std::dec >>
            inode;
        if (!fields) continue;
        // Names without a file, such as [heap], have inode 0 and leave the path empty. Reading the
        // rest of the line keeps spaces in a path.
        if (inode != 0) std::getline(fields >> std::ws, mapping.path);
        if (visit(mapping)) return;
    }
}

}  // namespace

std::optional<std::string> fileMappedAt(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::optional<std::string> file;
    forEachMapping([&](const Mapping& mapping) {
        if (at < mapping.start || at >= mapping.end) return false;
        if (!mapping.path.empty()) file = mapping.path;
        // The walk ends at the mapping that holds the address even if it has no file, which leaves
        // the result empty.
        return true;
    });
    return file;
}

bool isMapped(const std::string& path) {
    bool mapped = false;
    forEachMapping([&](const Mapping& mapping) {
        mapped = mapping.path == path;
        return mapped;
    });
    return mapped;
}

std::size_t residentBytesOf(const std::string& path) {
    std::ifstream smaps("/proc/self/smaps");
    std::size_t kilobytes = 0;
    bool ofPath = false;
    // A mapping's line (start-end permissions offset device inode [path]),
    // then its "Field: value kB" lines.
    for (std::string line; std::getline(smaps, line);) {
        std::istringstream fields(line);
        std::string first, unit;
        std::size_t value = 0;
        fields >> first;
        if (first == "Rss:") {
            fields >> value >> unit;
            if (ofPath) kilobytes += value;
        } else if (first.find('-') != std::string::npos && first.back() != ':') {
            std::string permissions, offset, device, inode, mapped;
            fields >> permissions >> offset >> device >> inode >> std::ws;
            std::getline(fields, mapped);
            // Set anew at every mapping, so the Rss lines below count only towards their own file.
            ofPath = mapped == path;
        }
    }
    // Mappings of 8 kB and 4 kB give 12288.
    return kilobytes * 1024;
}

}  // namespace quarn::test
