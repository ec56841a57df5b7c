#include "support/ProcessMaps.hpp"

#include <cstdint>
#include <fstream>
#include <sstream>

namespace quarn::test {

std::optional<std::string> fileMappedAt(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    // Each line: start-end permissions offset device inode [path].
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::string permissions, offset, device;
        unsigned long inode = 0;
        fields >> std::hex >> start >> dash >> end >> permissions >> offset >> device >> std::dec >> inode;
        if (!fields || at < start || at >= end) continue;
        std::string path;
        std::getline(fields >> std::ws, path);
        if (inode == 0 || path.empty()) return std::nullopt;
        return path;
    }
    return std::nullopt;
}

}  // namespace quarn::test
