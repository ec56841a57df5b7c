// quarn_test_index_then_watch <database> <folder>: what the application does
// on its first run, in a process that a test can kill at any moment. It
// records the folder as a root, indexes it (the system embedder over fake
// models, no enrichment) and then watches it until it is killed.
//
// Standard output, one line each, flushed as it happens:
//   ROOT                 the folder is recorded as a root
//   PROGRESS <indexed>   a progress report of the indexing run
//   INDEXED <indexed>    the run has ended
//   WATCHING             the watcher has started
//   BATCH <indexed>      a watcher batch has reported
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Embedder.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnKit/Pipeline/IndexWatcher.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "support/FakeContextualEmbeddings.hpp"

namespace quarn {
namespace {

void say(const char* word, int count = -1) {
    if (count < 0) std::printf("%s\n", word);
    else std::printf("%s %d\n", word, count);
    std::fflush(stdout);
}

std::unique_ptr<Indexer> makeIndexer(IndexStore& store) {
    static const auto embedder = std::make_shared<Embedder>(std::make_shared<test::FakeContextualEmbeddings>());
    IndexOptions options;
    options.enrich = false;
    options.concurrency = 2;
    return std::make_unique<Indexer>(store, embedder, std::make_shared<Enricher>(), options);
}

int run(const std::string& database, const std::string& folder) {
    IndexStore store(database);
    store.addRoot(folder);
    say("ROOT");
    const IndexReport report =
        makeIndexer(store)->index(folder, [](const IndexReport& running) { say("PROGRESS", running.indexed); });
    say("INDEXED", report.indexed);
    auto watcher = IndexWatcher::create(database, 0.3, 0.1, makeIndexer, [](const IndexWatcher::Update& update, auto) {
        say("BATCH", update.indexed);
    });
    static_cast<void>(watcher->start());
    say("WATCHING");
    while (true) ::pause();
}

}  // namespace
}  // namespace quarn

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <database> <folder>\n", argv[0]);
        return 2;
    }
    try {
        return quarn::run(argv[1], argv[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
}
