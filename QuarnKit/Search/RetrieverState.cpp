// Retriever's state: the corpus, term statistics, vector indexes, preload.
#include <algorithm>
#include <thread>

#include "QuarnKit/Extract/Symbols.hpp"
#include "QuarnKit/Index/ProjectRoots.hpp"
#include "QuarnKit/Search/Retriever.hpp"
#include "QuarnKit/Support/Clock.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/SourceFiles.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {
namespace {

constexpr int kTokenLimit = 20000;
// The most connections one full-text query reads on at once.
constexpr std::size_t kFullTextConnections = 4;
constexpr const char* kSearchPageCache = "PRAGMA cache_size = -8192;";  // negative: KiB

Retriever::CorpusFile corpusFile(const IndexStore::FileRef& ref) {
    Retriever::CorpusFile file{ref.id, ref.path, ref.name, ref.uttype, {}, TextFold::fold(ref.name), 0,
                               PathNames::extension(ref.name)};
    std::string nameText = file.foldedName + " " + Text::joined(Symbols::splitIdentifier(ref.name), " ");
    for (std::string_view token : Retriever::tokenize(nameText, kTokenLimit)) file.nameTokens.emplace_back(token);
    return file;
}

void classifyProjectFile(Retriever::Corpus& corpus, const IndexStore::FileRef& ref) {
    if (ref.projectRoot.empty()) return;
    std::string_view name = PathNames::lastComponent(ref.path);
    if (SourceFiles::isCode(name, "")) {
        corpus.projectSource.insert(ref.id);
    } else if (ProjectRoots::documentationExtensions().count(PathNames::extension(name))) {
        corpus.repositoryDocs.insert(ref.id);
    }
}

}  // namespace

Retriever::Environment Retriever::systemEnvironment() {
    return Environment{
        [] { return Clock::secondsSince1970(); },
        [](const std::string& language) { return makeWordEmbedding(language); },
    };
}

Retriever::Retriever(IndexStore& store, std::shared_ptr<TextEmbedding> embedder, std::shared_ptr<Enricher> enricher,
                     Environment environment)
    : store_(store), embedder_(std::move(embedder)), enricher_(std::move(enricher)),
      environment_(std::move(environment)),
      fullText_(store.path(), std::min<std::size_t>(kFullTextConnections, std::thread::hardware_concurrency())),
      impact_(store.path(), "fts_chunks") {
    store_.db().exec(kSearchPageCache);
}

const Retriever::Corpus& Retriever::corpus() {
    if (cachedCorpus_) return *cachedCorpus_;
    auto corpus = std::make_unique<Corpus>();
    std::vector<IndexStore::FileRef> refs = store_.allFileRefs();
    std::vector<std::string> paths;
    paths.reserve(refs.size());
    std::unordered_map<std::string_view, std::size_t> folderPositions;
    for (const IndexStore::FileRef& ref : refs) {
        corpus->byID.emplace(ref.id, corpus->files.size());
        corpus->files.push_back(corpusFile(ref));
        auto [at, added] = folderPositions.try_emplace(QueryFilters::folderOf(ref.path), corpus->folders.size());
        if (added) corpus->folders.emplace_back(at->first);
        corpus->files.back().folder = at->second;
        classifyProjectFile(*corpus, ref);
        paths.push_back(ref.path);
    }
    corpus->chunksByFile = store_.chunkIDsByFile();
    corpus->localeTrees = LocaleTrees(paths);
    cachedCorpus_ = std::move(corpus);
    return *cachedCorpus_;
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

std::pair<std::unordered_map<std::string, int64_t>, int64_t> Retriever::documentFrequency(
    const std::vector<std::string>& words, std::optional<int64_t> cappedAt) {
    std::vector<std::string> missing;
    for (const std::string& word : words) {
        if (dfCache_.count(word) || (cappedAt && cappedDFCache_.count(word))) continue;
        missing.push_back(word);
    }
    if (!missing.empty() || cachedCorpusSize_ == 0) {
        try {
            IndexStore::DocumentFrequencies counted = store_.documentFrequency(missing, cappedAt);
            auto& cache = cappedAt ? cappedDFCache_ : dfCache_;
            for (const auto& [word, count] : counted.df) cache[word] = count;
            if (counted.total > 0) cachedCorpusSize_ = counted.total;
        } catch (const SQLiteError&) {
            // Counts fall back to 0 and the total keeps its last value.
        }
    }
    std::unordered_map<std::string, int64_t> df;
    for (const std::string& word : words) {
        auto exact = dfCache_.find(word);
        if (exact != dfCache_.end()) {
            df[word] = exact->second;
        } else if (auto capped = cappedDFCache_.find(word); cappedAt && capped != cappedDFCache_.end()) {
            df[word] = capped->second;
        } else {
            df[word] = 0;
        }
    }
    return {std::move(df), cachedCorpusSize_};
}

const VectorIndex& Retriever::vectorIndex(const std::string& space) {
    auto it = indexes_.find(space);
    if (it != indexes_.end()) return it->second;
    return indexes_.emplace(space, currentIndex(space)).first->second;
}

VectorIndex Retriever::currentIndex(const std::string& space) {
    auto taken = takenOver_.find(space);
    if (taken != takenOver_.end()) {
        VectorIndex index = std::move(taken->second);
        takenOver_.erase(taken);
        if (index.update(store_, space)) return index;
    }
    return VectorIndex::load(store_, space);
}

void Retriever::takeOver(Retriever& previous) {
    for (auto& [space, index] : previous.indexes_) takenOver_.insert_or_assign(space, std::move(index));
    previous.indexes_.clear();
}

void Retriever::preload(const std::optional<std::string>& space) {
    corpus();
    wordEmbeddingFor("en");
    std::string target;
    if (space) {
        target = *space;
    } else {
        auto vector = embedder_->embedQuery("warm up", std::nullopt);
        if (!vector) return;
        target = vector->space;
    }
    indexes_.insert_or_assign(target, currentIndex(target));
}

std::shared_ptr<WordEmbedding> Retriever::wordEmbeddingFor(const std::string& language) {
    auto it = wordEmbeddings_.find(language);
    if (it != wordEmbeddings_.end()) return it->second;
    auto embedding = environment_.wordEmbedding ? environment_.wordEmbedding(language) : nullptr;
    wordEmbeddings_.emplace(language, embedding);
    return embedding;
}

}  // namespace quarn
