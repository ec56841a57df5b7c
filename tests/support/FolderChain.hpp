// FolderChain: nested folders deeper or longer than a path can name, built
// through descriptors (mkdirat, openat) so that neither the depth nor the
// names' total length meet PATH_MAX while the chain is made.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace quarn::test {

struct ChainFile {
    std::string name;
    std::string bytes;
};

// Makes `depth` nested folders below `at` (which must exist), each named
// `name`, and in the folder at each depth of `files` (1: the chain's first
// folder, 0: `at` itself) that file. Returns false when a folder or file
// could not be made.
[[nodiscard]] bool makeFolderChain(const std::filesystem::path& at, int depth, const std::string& name,
                                   const std::map<int, ChainFile>& files = {});

}  // namespace quarn::test
