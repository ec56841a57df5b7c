// The walk of a root folder: which entries an indexing run looks at.
#include <string>

#include "Platform/Files/DirectoryEnumerator.hpp"
#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Pipeline/FileHashing.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "QuarnKit/Support/PathNames.hpp"

namespace quarn {

Indexer::Crawled Indexer::crawl(const std::filesystem::path& root) const {
    Crawled crawled;
    const std::chrono::milliseconds patience = options_.extraction.deadline;
    auto walk = DirectoryEnumerator::open(root, DirectoryEnumerator::Hidden::Skip, patience);
    if (!walk) return crawled;
    while (auto entry = walk->next()) {
        if (!entry->values) continue;  // could not be examined: neither folder nor file
        const ResourceValues& values = *entry->values;
        if (values.isDirectory()) {
            const bool iWork = Extractor::iWorkExtensions().contains(PathNames::extension(entry->name));
            std::filesystem::path package = iWork ? walk->path() : std::filesystem::path();
            if (Extractor::skippedDirectories().contains(entry->name)) {
                walk->skipDescendants();
            } else if (iWork && Extractor::canExtract(package)) {
                walk->skipDescendants();
                if (FileHashing::packageIndex(package, patience).size <= options_.maxFileSize) {
                    crawled.files.push_back(std::move(package));
                }
            } else if (FileHashing::isPackage(entry->name)) {
                walk->skipDescendants();  // a bundle is one file, never entered
            }
        } else if (values.isRegularFile() && (!values.fileSize || *values.fileSize <= options_.maxFileSize)) {
            std::filesystem::path file = walk->path();
            if (Extractor::canExtract(file)) crawled.files.push_back(std::move(file));
        }
        // Anything else (symbolic links, FIFOs, sockets, devices) is passed over.
    }
    crawled.unreached = walk->unreached();
    return crawled;
}

}  // namespace quarn
