// Retriever::Corpus: the file list of a search, loaded whole or brought up to
// date from the store's log of file changes.
#include <algorithm>
#include <iterator>
#include <thread>

#include "QuarnKit/Extract/Symbols.hpp"
#include "QuarnKit/Index/ProjectRoots.hpp"
#include "QuarnKit/Search/Retriever.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/SourceFiles.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {
namespace {

constexpr int kTokenLimit = 20000;
constexpr std::size_t kMaxThreads = 4;
constexpr std::size_t kFilesPerThread = 2000;  // fewer files are not worth another thread

Retriever::CorpusFile corpusFile(const IndexStore::FileRef& ref) {
    Retriever::CorpusFile file{ref.id, ref.path, ref.name, ref.uttype, {}, TextFold::fold(ref.name), 0,
                               PathNames::extension(ref.name)};
    std::string nameText = file.foldedName + " " + Text::joined(Symbols::splitIdentifier(ref.name), " ");
    for (std::string_view token : Retriever::tokenize(nameText, kTokenLimit)) file.nameTokens.emplace_back(token);
    return file;
}

// The records of `refs`, in their order, made on a few threads: folding and
// splitting the names costs more than reading them.
std::vector<Retriever::CorpusFile> corpusFiles(const std::vector<IndexStore::FileRef>& refs) {
    std::vector<Retriever::CorpusFile> files(refs.size());
    const std::size_t threads =
        std::min<std::size_t>({kMaxThreads, std::max(1u, std::thread::hardware_concurrency()),
                               refs.size() / kFilesPerThread + 1});
    const std::size_t share = (refs.size() + threads - 1) / threads;
    std::vector<std::jthread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (std::size_t i = t * share; i < std::min(refs.size(), (t + 1) * share); ++i) files[i] = corpusFile(refs[i]);
        });
    }
    return files;
}

}  // namespace

Retriever::Corpus Retriever::Corpus::load(IndexStore& store) {
    Corpus corpus;
    // The version first, so that the corpus is never labelled newer than it is.
    corpus.version = store.filesVersion();
    const std::vector<IndexStore::FileRef> refs = store.allFileRefs();
    corpus.files = corpusFiles(refs);
    for (const IndexStore::FileRef& ref : refs) corpus.classify(ref);
    corpus.chunksByFile = store.chunkIDsByFile();
    corpus.index();
    return corpus;
}

bool Retriever::Corpus::update(IndexStore& store) {
    if (version.identity.empty()) return false;
    std::optional<IndexStore::FileChanges> changes = store.fileChangesSince(version);
    if (!changes) return false;
    if (changes->changed.empty()) {
        version = changes->version;
        return true;
    }
    // The records of the changed files come first, so that nothing changes
    // until every read succeeded.
    std::vector<CorpusFile> current;
    current.reserve(changes->refs.size());
    for (const IndexStore::FileRef& ref : changes->refs) current.push_back(corpusFile(ref));
    const auto changed = [&](int64_t id) {
        return std::binary_search(changes->changed.begin(), changes->changed.end(), id);
    };
    // Both lists ascend by id: the unchanged records and the current ones merge.
    std::vector<CorpusFile> merged;
    merged.reserve(files.size() + current.size());
    auto next = current.begin();
    for (CorpusFile& file : files) {
        if (changed(file.id)) continue;
        for (; next != current.end() && next->id < file.id; ++next) merged.push_back(std::move(*next));
        merged.push_back(std::move(file));
    }
    std::move(next, current.end(), std::back_inserter(merged));
    files = std::move(merged);
    for (int64_t id : changes->changed) {
        projectSource.erase(id);
        repositoryDocs.erase(id);
        chunksByFile.erase(id);
    }
    for (const IndexStore::FileRef& ref : changes->refs) classify(ref);
    for (auto& [id, chunks] : changes->chunksByFile) chunksByFile.insert_or_assign(id, std::move(chunks));
    index();
    version = changes->version;
    return true;
}

void Retriever::Corpus::classify(const IndexStore::FileRef& ref) {
    if (ref.projectRoot.empty()) return;
    std::string_view name = PathNames::lastComponent(ref.path);
    if (SourceFiles::isCode(name, "")) {
        projectSource.insert(ref.id);
    } else if (ProjectRoots::documentationExtensions().count(PathNames::extension(name))) {
        repositoryDocs.insert(ref.id);
    }
}

void Retriever::Corpus::index() {
    byID.clear();
    byID.reserve(files.size());
    folders.clear();
    std::vector<std::string> paths;
    paths.reserve(files.size());
    std::unordered_map<std::string_view, std::size_t> folderPositions;
    for (CorpusFile& file : files) {
        byID.emplace(file.id, byID.size());
        auto [at, added] = folderPositions.try_emplace(QueryFilters::folderOf(file.path), folders.size());
        if (added) folders.emplace_back(at->first);
        file.folder = at->second;
        paths.push_back(file.path);
    }
    localeTrees = LocaleTrees(paths);
}

std::vector<bool> Retriever::Corpus::passing(const QueryFilters& filters) const {
    std::vector<bool> folderPasses(folders.size(), true);
    if (filters.folder) {
        for (std::size_t i = 0; i < folders.size(); ++i) folderPasses[i] = filters.folderPasses(folders[i]);
    }
    std::vector<bool> out(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const CorpusFile& file = files[i];
        out[i] = folderPasses[file.folder] && filters.kindPasses(file.extension, file.name, file.uttype);
    }
    return out;
}

}  // namespace quarn
