// Retriever's state: the corpus, term statistics, vector indexes, preload.
#include <algorithm>
#include <chrono>
#include <thread>

#include "QuarnKit/Search/Retriever.hpp"
#include "QuarnKit/Search/UnlessDamaged.hpp"
#include "QuarnKit/Support/Clock.hpp"

namespace quarn {
namespace {

// The most connections one full-text query reads on at once.
constexpr std::size_t kFullTextConnections = 4;
constexpr const char* kSearchPageCache = "PRAGMA cache_size = -8192;";  // negative: KiB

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
    store_.db().readThroughMapping();
}

const Retriever::Corpus& Retriever::corpus() {
    if (cachedCorpus_) return *cachedCorpus_;
    // The retriever taken over from may still search the original, which
    // stays as it is.
    std::optional<Corpus> corpus;
    if (std::shared_ptr<const Corpus> taken = std::move(takenOverCorpus_)) corpus = taken->updated(store_);
    cachedCorpus_ = std::make_shared<Corpus>(corpus ? std::move(*corpus) : Corpus::load(store_));
    return *cachedCorpus_;
}

const Retriever::Corpus& Retriever::corpusChunkLists() {
    corpus();
    if (cachedCorpus_->hasChunkLists()) return *cachedCorpus_;
    // A later retriever may be copying the corpus on its own thread: the
    // lists go into a copy of it.
    if (corpusShared_) cachedCorpus_ = std::make_shared<Corpus>(*cachedCorpus_);
    corpusShared_ = false;
    cachedCorpus_->loadChunkLists(store_);
    return *cachedCorpus_;
}

std::pair<std::unordered_map<std::string, int64_t>, int64_t> Retriever::documentFrequency(
    const std::vector<std::string>& words, std::optional<int64_t> cappedAt) {
    std::vector<std::string> missing;
    for (const std::string& word : words) {
        if (dfCache_.count(word) || (cappedAt && cappedDFCache_.count(word))) continue;
        missing.push_back(word);
    }
    if (!missing.empty() || cachedCorpusSize_ == 0) {
        // On failure, unless it is damage, the counts fall back to 0 and the
        // total keeps its last value.
        unlessDamaged(
            [&] {
                IndexStore::DocumentFrequencies counted = store_.documentFrequency(missing, cappedAt);
                auto& cache = cappedAt ? cappedDFCache_ : dfCache_;
                for (const auto& [word, count] : counted.df) cache[word] = count;
                if (counted.total > 0) cachedCorpusSize_ = counted.total;
            },
            [] {});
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
    finishVectorCheck();
    adoptSnapshot(false);
    auto it = indexes_.find(space);
    if (it == indexes_.end()) it = indexes_.emplace(space, currentIndex(space)).first;
    // The rows of a snapshot are checked at their first search, not at open;
    // a damaged snapshot is not used, and the rows come from the database.
    if (!it->second->rowsAreIntact()) it->second = loadedRows(space);
    return *it->second;
}

std::shared_ptr<VectorIndex> Retriever::loadedRows(const std::string& space) {
    return std::make_shared<VectorIndex>(VectorIndex::loadRows(store_, space));
}

void Retriever::startVectorCheck(const std::string& space) {
    if (vectorCheck_.valid() || indexes_.count(space) || takenOver_.count(space)) return;
    indexes_.emplace(space, std::make_shared<VectorIndex>(VectorIndex::load(store_, space)));
    checkInBackground(space);
}

void Retriever::checkInBackground(const std::string& space) {
    auto it = indexes_.find(space);
    if (vectorCheck_.valid() || it == indexes_.end() || it->second->rowsChecked()) return;
    vectorCheckSpace_ = space;
    vectorCheck_ = std::async(std::launch::async, [index = it->second] { return index->rowsAreIntact(); });
}

void Retriever::finishVectorCheck() {
    if (!vectorCheck_.valid()) return;
    if (!vectorCheck_.get()) indexes_.at(vectorCheckSpace_) = loadedRows(vectorCheckSpace_);
}

std::shared_ptr<VectorIndex> Retriever::currentIndex(const std::string& space) {
    auto taken = takenOver_.find(space);
    if (taken != takenOver_.end()) {
        // The retriever taken over from may still search the original, which
        // stays as it is.
        std::optional<VectorIndex> index = taken->second->updated(store_, space);
        takenOver_.erase(taken);
        if (index) {
            auto current = std::make_shared<VectorIndex>(std::move(*index));
            snapshotInBackground(space, current);
            return current;
        }
    }
    return std::make_shared<VectorIndex>(VectorIndex::load(store_, space));
}

void Retriever::snapshotInBackground(const std::string& space, std::shared_ptr<const VectorIndex> index) {
    if (snapshotWrite_.valid()) return;
    snapshotSpace_ = space;
    snapshotOf_ = index;
    snapshotWrite_ = std::async(std::launch::async, [index = std::move(index), path = store_.path(), space] {
        return index->keptAsSnapshot(path, space);
    });
}

void Retriever::adoptSnapshot(bool waiting) {
    if (!snapshotWrite_.valid()) return;
    if (!waiting && snapshotWrite_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    std::optional<VectorIndex> kept = snapshotWrite_.get();
    auto it = indexes_.find(snapshotSpace_);
    // Unless the index was replaced meanwhile (loaded again after damage).
    if (kept && it != indexes_.end() && it->second == snapshotOf_)
        it->second = std::make_shared<VectorIndex>(std::move(*kept));
    snapshotOf_.reset();
}

void Retriever::takeOver(Retriever& previous) {
    // Once the check is over, previous never changes an index it holds; one
    // it loads again replaces it.
    previous.finishVectorCheck();
    for (const auto& [space, index] : previous.indexes_) takenOver_.insert_or_assign(space, index);
    if (previous.cachedCorpus_) {
        takenOverCorpus_ = previous.cachedCorpus_;
        previous.corpusShared_ = true;
    }
    for (const auto& [language, embedding] : previous.wordEmbeddings_) wordEmbeddings_.try_emplace(language, embedding);
    impact_.takeOver(previous.impact_);
}

void Retriever::releaseMappedPages() {
    for (const auto& [space, index] : indexes_) index->releaseMappedPages();
    impact_.releaseMappedPages();
}

void Retriever::startImpactIndex() {
    // The word table's generation cannot be read: the first search asks
    // again, unless it is damage.
    unlessDamaged([&] { if (usesImpactIndex_) impact_.current(store_.db()); }, [] {});
}

void Retriever::preload(const std::optional<std::string>& space) {
    // First, so that the impact index's read or build runs beside the loads.
    startImpactIndex();
    // The English word embedding loads on a thread of its own while the
    // corpus is built here.
    auto english = wordEmbeddingAside("en");
    corpus();
    keepWordEmbedding("en", english);
    wordEmbeddingFor("en");
    std::string target;
    if (space) {
        target = *space;
    } else {
        auto vector = embedder_->embedQuery("warm up", std::nullopt);
        if (!vector) return;
        target = vector->space;
    }
    finishVectorCheck();
    indexes_.insert_or_assign(target, currentIndex(target));
    checkInBackground(target);
}

std::future<std::shared_ptr<WordEmbedding>> Retriever::wordEmbeddingAside(const std::string& language) const {
    if (wordEmbeddings_.count(language) || !environment_.wordEmbedding) return {};
    return std::async(std::launch::async, environment_.wordEmbedding, language);
}

void Retriever::keepWordEmbedding(const std::string& language, std::future<std::shared_ptr<WordEmbedding>>& loading) {
    if (loading.valid()) wordEmbeddings_.emplace(language, loading.get());
}

std::shared_ptr<WordEmbedding> Retriever::wordEmbeddingFor(const std::string& language) {
    auto it = wordEmbeddings_.find(language);
    if (it != wordEmbeddings_.end()) return it->second;
    auto embedding = environment_.wordEmbedding ? environment_.wordEmbedding(language) : nullptr;
    wordEmbeddings_.emplace(language, embedding);
    return embedding;
}

}  // namespace quarn
