// The walk of a root folder: which entries an indexing run looks at.
#include <string>

#include "Platform/Files/DirectoryEnumerator.hpp"
#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Pipeline/FileHashing.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "QuarnKit/Support/PathNames.hpp"

namespace quarn {

std::vector<std::filesystem::path> Indexer::crawl(const std::filesystem::path& root) const {
    std::vector<std::filesystem::path> found;
    auto walk = DirectoryEnumerator::open(root, DirectoryEnumerator::Hidden::Skip);
    if (!walk) return found;
    while (auto entry = walk->next()) {
        if (!entry->values) continue;  // could not be examined: neither folder nor file
        const ResourceValues& values = *entry->values;
        const std::string& path = entry->path.native();
        if (values.isDirectory()) {
            const std::string name(PathNames::lastComponent(path));
            if (Extractor::skippedDirectories().contains(name)) {
                walk->skipDescendants();
            } else if (Extractor::iWorkExtensions().contains(PathNames::extension(path)) &&
                       Extractor::canExtract(entry->path)) {
                walk->skipDescendants();
                if (FileHashing::packageIndex(entry->path).size <= options_.maxFileSize) {
                    found.push_back(entry->path);
                }
            } else if (FileHashing::isPackage(entry->path)) {
                walk->skipDescendants();  // a bundle is one file, never entered
            }
        } else if (values.isRegularFile()) {
            if (Extractor::canExtract(entry->path) &&
                (!values.fileSize || *values.fileSize <= options_.maxFileSize)) {
                found.push_back(entry->path);
            }
        }
        // Anything else (symbolic links, FIFOs, sockets, devices) is passed over.
    }
    return found;
}

}  // namespace quarn
