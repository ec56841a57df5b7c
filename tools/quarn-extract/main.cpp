// quarn-extract: the helper process in which the indexer's readers parse
// untrusted files (see QuarnKit/Extract/ExtractionServer.hpp). The indexer
// starts it from the folder of its own executable and reuses it for many
// files; a crash, a hang or a memory blow-up ends this process only.
#include "Platform/Linux/DescriptorLimit.hpp"
#include "QuarnKit/Extract/ExtractionServer.hpp"

int main(int argc, char** argv) {
    // A package's folders are walked here, a descriptor per level.
    quarn::DescriptorLimit::raiseToHard();
    const auto extract = [](const auto& path, int maxOCRPages, const auto& limits) {
        return quarn::Extractor::extract(path, maxOCRPages, limits);
    };
    return quarn::ExtractionServer::run(argc, argv, {.extract = extract, .thumbnail = {}});
}
