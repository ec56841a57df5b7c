// Retriever: the search engine over one open index. One instance answers
// every query against one IndexStore: it fuses a nearest-neighbour search of
// the query vector with bm25 full-text matches of the query words and of their
// expansion words, scores each candidate file, and shapes the result list.
//
// Invariants:
//   1. The caches (corpus, document frequencies, vector indexes, word
//      embeddings) only grow and are never refreshed: a changed index reaches
//      them only through a new Retriever, which may take over the corpus and
//      the vector indexes of the one before and bring copies of them up to
//      date while the one before goes on answering. Full-text, chunk,
//      file and enrichment reads go to the database on every search.
//   2. A failed corpus build or vector-index load caches nothing, so the next
//      call tries again.
//   3. From construction on, the store's connection keeps at most 8 MiB of
//      page cache and reads the database through a mapping
//      (SQLiteDB::readThroughMapping): a search reads few pages of each table,
//      and the vectors come from their snapshot.
//
// Thread safety: none. All member functions must be called from one thread at
// a time (the search service serialises its callers); the static operations
// are pure and may run anywhere. Internally, the rows of a vector index read
// from its snapshot are checked in the background from the preload or the
// first search on (beside the corpus), and every use of the vector indexes
// waits for that check first; the rows a take-over brought up to date are
// written as the snapshot in the background, and searches read them from it
// once that is done, never waiting for it.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Platform/WordEmbedding/WordEmbedding.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnKit/Pipeline/TextEmbedding.hpp"
#include "QuarnKit/Search/FullTextShards.hpp"
#include "QuarnKit/Search/ImpactIndexKeeper.hpp"
#include "QuarnKit/Search/QueryFilters.hpp"
#include "QuarnKit/Search/SearchResult.hpp"
#include "QuarnKit/Search/VectorIndex.hpp"
#include "QuarnKit/Support/Localization.hpp"

namespace quarn {

class Retriever {
public:
    // The words of a file's name as the corpus keeps them: one after another,
    // each ended by a NUL (no word holds one), iterated as string views.
    class NameTokens {
    public:
        class Iterator {
        public:
            using value_type = std::string_view;
            using difference_type = std::ptrdiff_t;
            Iterator() = default;
            Iterator(const char* at, const char* end) : at_(at), end_(end) {}
            std::string_view operator*() const;
            Iterator& operator++();
            Iterator operator++(int);
            bool operator==(const Iterator& other) const { return at_ == other.at_; }

        private:
            const char* at_ = nullptr;
            const char* end_ = nullptr;
        };

        NameTokens() = default;
        // Requires: `joined` is empty or each of its words ends with a NUL.
        explicit NameTokens(std::string_view joined) : joined_(joined) {}
        Iterator begin() const { return {joined_.data(), joined_.data() + joined_.size()}; }
        Iterator end() const { return {joined_.data() + joined_.size(), joined_.data() + joined_.size()}; }
        bool operator==(const NameTokens& other) const { return joined_ == other.joined_; }

    private:
        std::string_view joined_;
    };

    // One indexed file as the search keeps it: views into its corpus, valid
    // while the corpus lives unchanged.
    struct CorpusFile {
        int64_t id = 0;
        std::string_view path;
        std::string_view name;
        std::string_view uttype;
        // The folded name and the words of its identifier parts ("TaxReturn.pdf"
        // -> taxreturn, pdf, tax, return, pdf).
        NameTokens nameTokens;
        std::string_view foldedName;
        std::size_t folder = 0;      // position in Corpus::folders of the path's folder
        std::string_view extension;  // lower-case, without the dot

        bool operator==(const CorpusFile&) const = default;
    };

    // Every indexed file, with what filters, hiding and name candidates need
    // (RetrieverCorpus.cpp). The texts of all files lie in one buffer, so a
    // file costs its bytes and a few offsets, whatever the index's size.
    //
    // Invariants:
    //   1. A corpus brought up to date by updated() equals the corpus loaded
    //      from the same database, file for file and member for member.
    //   2. The chunk lists are read on first need (loadChunkLists), not with
    //      the files: most searches never ask for them. Once read, update()
    //      keeps them current with the files.
    struct Corpus {
        // The files, in the store's listing order (ascending id).
        class Files {
        public:
            std::size_t size() const { return entries_.size(); }
            bool empty() const { return entries_.empty(); }
            // Requires: i < size().
            CorpusFile operator[](std::size_t i) const;
            bool operator==(const Files& other) const;

            // What a file inside a project root counts as.
            enum class Kind : std::uint8_t { other, projectSource, repositoryDoc };

        private:
            friend struct Corpus;
            struct Entry {
                int64_t id = 0;
                std::size_t at = 0;  // where its texts begin in text_
                std::uint32_t path = 0, name = 0, uttype = 0, extension = 0, folded = 0, tokens = 0;  // sizes
                std::uint32_t folder = 0;
                Kind kind = Kind::other;
            };
            // Appends a file whose texts are not in text_ yet.
            void append(const CorpusFile& file, Kind kind);
            // Appends the file at `i` of `other`, its texts copied as they lie.
            void appendFrom(const Files& other, std::size_t i);
            std::vector<Entry> entries_;
            std::string text_;
        };

        Files files;
        LocaleTrees localeTrees;
        // Each distinct folder of the files (the path without its last
        // component) once, in the order the files first name it.
        std::vector<std::string> folders;
        // The version of the file list the corpus is of.
        IndexStore::FilesVersion version;

        // Every file of the store; no chunk lists. Throws: SQLiteError.
        static Corpus load(IndexStore& store);

        // This corpus brought to the store's current file list by reading
        // only the files changed since `version`, leaving this one as it is.
        // Nothing when the store cannot tell what changed since (no version,
        // another database, a version older than its log). Throws:
        // SQLiteError.
        std::optional<Corpus> updated(IndexStore& store) const;

        // The position in `files` of the file `id`, if it has one.
        std::optional<std::size_t> position(int64_t id) const;
        // Whether the file at `position` is code inside a project root, or
        // documentation inside one. Requires: position < files.size().
        bool isProjectSource(std::size_t position) const;
        bool isRepositoryDoc(std::size_t position) const;
        std::size_t projectSourceCount() const { return projectSourceCount_; }

        // Reads every file's chunk ids, unless read already. Throws:
        // SQLiteError, leaving none read.
        void loadChunkLists(IndexStore& store);
        bool hasChunkLists() const { return !chunkStarts_.empty(); }
        // The chunk ids of the file at `position`, ascending.
        // Requires: hasChunkLists() and position < files.size().
        std::span<const int64_t> chunksOf(std::size_t position) const;

        // Per file, in the order of `files`, whether it passes `filters`: the
        // folder filter tested once per folder, the others on each file's kept
        // extension. The same answers as QueryFilters::matches.
        std::vector<bool> passing(const QueryFilters& filters) const;

        bool operator==(const Corpus&) const = default;

    private:
        // folders with each file's folder, localeTrees (unless given) and the
        // counts, from `files`.
        void index(std::optional<LocaleTrees> trees = std::nullopt);
        // Chunk lists of the files from rows of (file id, chunk id) in
        // ascending order of both.
        void setChunkLists(const std::vector<std::pair<int64_t, int64_t>>& rows);

        std::size_t projectSourceCount_ = 0;
        std::vector<std::size_t> chunkStarts_;  // per file where its chunks begin in chunks_, and the end; empty: unread
        std::vector<int64_t> chunks_;
    };

    // What the environment supplies; tests replace it.
    struct Environment {
        // Seconds since 1970, for the recency factor. Default: the system clock.
        std::function<double()> now;
        // The word embedding of a bare language code, or nullptr. Default: the
        // installed thesauri (makeWordEmbedding).
        std::function<std::shared_ptr<WordEmbedding>(const std::string&)> wordEmbedding;
    };
    static Environment systemEnvironment();

    // A language-model rewrite of a query: the text to embed and the wanted
    // document type.
    struct Parsed {
        std::string semanticText;
        std::optional<std::string> docType;
    };

    struct Outcome {
        std::vector<SearchResult> results;
        SearchDiagnostics diagnostics;
    };

    struct ExplainedChunk {
        int64_t chunkID = 0;
        float cosine = 0;
        int denseRank = 0;  // from 1, among all chunks of the space
    };

    // Where one file stands for one query (a diagnostic).
    struct Explanation {
        int64_t fileID = 0;
        std::string path;
        std::string querySpace;
        std::vector<ExplainedChunk> chunks;  // by rank
        std::vector<std::string> termsPresent;
        std::vector<std::string> terms;
        int chunksInSpace = 0;
        float cosineAtPoolEdge = 0;
        int poolDepth = 400;
        bool isProjectSource = false;
    };

    // Requires: `store` outlives the Retriever; `embedder` is not null.
    Retriever(IndexStore& store, std::shared_ptr<TextEmbedding> embedder, std::shared_ptr<Enricher> enricher,
              Environment environment = systemEnvironment());
    Retriever(const Retriever&) = delete;
    Retriever& operator=(const Retriever&) = delete;

    // --- State (RetrieverState.cpp) -----------------------------------------

    // The corpus, built from the store on first use. Throws: SQLiteError.
    const Corpus& corpus();

    // Per word its number of chunks (counting no further than `cappedAt` when
    // given) and the total chunk count, from the caches where possible. Store
    // failures other than damage are swallowed: missing counts are 0.
    // Throws: SQLiteError when the store finds the database damaged
    // (unlessDamaged).
    std::pair<std::unordered_map<std::string, int64_t>, int64_t> documentFrequency(
        const std::vector<std::string>& words, std::optional<int64_t> cappedAt = std::nullopt);

    // The vector index of `space`, loaded on first use, its rows checked
    // (VectorIndex::rowsAreIntact) before it is first handed out; rows that
    // turn out damaged are loaded again from the database. Throws: SQLiteError.
    const VectorIndex& vectorIndex(const std::string& space);

    // Starts reading or building the word table's impact index in the
    // background (when the retriever uses one), builds the corpus while the
    // English word embedding loads on a thread of its own (the environment's
    // wordEmbedding is called there), and (re)loads the vector index of
    // `space`, or of the space the embedder gives the text "warm up".
    // Throws: SQLiteError.
    void preload(const std::optional<std::string>& space = std::nullopt);

    // Shares the corpus, vector indexes, word embeddings and impact index of
    // `previous`, a retriever over an earlier state of the same database,
    // without copying any: the first build of the corpus and the first load
    // of each of those spaces (preload included) bring what was taken up to
    // date with the rows changed since, instead of reading every row (the
    // vector rows kept in place are shared, VectorIndex::updated), and load
    // anew only when the store cannot tell what changed. Either
    // way they are what a load would give. The impact index is used only
    // while current; a stale one is brought up to date from the preload or
    // the first search on. `previous` keeps all it holds and goes on
    // answering: from the call's return on, this retriever and `previous`
    // may each be used on a thread of its own, since what they share neither
    // changes (previous reads its chunk lists into a corpus of its own).
    // Requires: nothing was loaded yet; called while nothing else uses
    // `previous` (the only time the two threads meet).
    void takeOver(Retriever& previous);

    // The most distinct words of one query that take part in a search. The
    // words after them are dropped before any lookup (and reported in the
    // diagnostics), so that the work of a search stays bounded whatever is
    // pasted into the search field.
    static constexpr std::size_t kMaxQueryWords = 64;

    // The words of a query: its folded words of at least two characters
    // (split where a character is neither a letter nor a number), each once.
    // Weights, coverage, proximity and the expansion take these, so a word
    // counts once there however often the query repeats it.
    struct QueryWordList {
        std::vector<std::string> words;    // the first `cap` distinct words, in query order
        std::vector<std::string> dropped;  // the distinct words after them, in query order
    };
    static QueryWordList queryWords(std::string_view text, std::size_t cap = kMaxQueryWords);

    // The first kMaxQueryWords distinct words of `text` (queryWords), sorted.
    static std::vector<std::string> queryTerms(std::string_view text);

    // Term presence: for spaceless scripts `raw` contains `term`; otherwise a
    // token begins with it ("invoice" matches "invoices", "voice" does not).
    template <class Tokens>
    static bool contains(std::string_view term, const Tokens& tokens, std::string_view raw, bool spaceless) {
        if (spaceless) return raw.find(term) != std::string_view::npos;
        for (const auto& token : tokens) {
            if (std::string_view(token).substr(0, term.size()) == term) return true;
        }
        return false;
    }

    // --- Searching (HybridSearch.cpp, FileScoring.cpp) ----------------------

    // Answers one query typed into the search field (filter words included):
    // at most `limit` files with the search's diagnostics. Throws: SQLiteError
    // from the corpus, a vector-index load, or the chunk, file and enrichment
    // reads; full-text failures count as no hits, except damage
    // (unlessDamaged), which is thrown wherever it is met.
    Outcome searchSync(std::string_view query, int limit, bool preferCode = false,
                       const std::optional<Parsed>& parsed = std::nullopt, int parseMS = 0,
                       bool useSynonyms = true);

    // Whether a search scores every candidate file. Default: false: candidates
    // are scored best bound first, and those that cannot reach the returned
    // list are left out. The results are the same either way; the counters
    // lexicalEvidence, partialMatchesDropped, duplicatesCollapsed,
    // directoryCrowded and codeDeferred count over every candidate only when
    // set, and otherwise over the candidates scored.
    void setScoresEveryCandidate(bool every) { scoreEveryCandidate_ = every; }

    // Whether the word table's full-text queries go to its impact index once
    // one of the table as it is is at hand (ImpactIndexKeeper), or always to
    // FTS5 (on by default). The rows and their order are the same either way.
    void setUsesImpactIndex(bool uses) { usesImpactIndex_ = uses; }
    // Returns once the impact index's build (started by a preload, a take-over
    // or a full-text query that found none current) is over.
    void waitForImpactIndex() { impact_.waitForBuild(); }
    // Returns once the snapshot of the rows a take-over brought up to date is
    // written (or found not to be due), the index then reading from it.
    void waitForVectorSnapshot() { adoptSnapshot(true); }

    // The files a search reads in place (the vector snapshots, the impact
    // index) leave this process's resident memory until a search reads them
    // again, from the page cache: for when no search is expected soon, since
    // the next one maps every page it reads anew (a few ms per 100 MB).
    void releaseMappedPages();

    // searchSync after an optional language-model rewrite of the free text;
    // an unavailable model only means no rewrite. Blocks while the model runs.
    Outcome search(std::string_view query, int limit, bool useLLMParse, bool preferCode, bool useSynonyms);

    // --- Full text and expansion (FullTextSearch.cpp) -------------------------

    // The most pieces of one query that its full-text expression holds, repeats
    // counted, so that the work of the bm25 leg stays bounded whatever is pasted.
    static constexpr std::size_t kMaxQueryPieces = 64;

    // The full-text form of `query`. Its pieces are its folded pieces of at
    // least two characters, or of one character of a spaceless script (split
    // as tokenize() splits; the word table splits them further into words), in
    // query order, repeats included, since bm25 sums over the phrases and so a
    // word the query repeats weighs more; only the first `maxPieces` take part.
    // Each piece is a quoted phrase; the query's last piece is a prefix
    // ("draf"*) when it takes part. Query text never changes the syntax.
    struct FullTextQuery {
        // Each distinct phrase once, in order of first appearance, joined by
        // OR; empty when the query has no piece.
        std::string expression;
        // Per piece, the position of its phrase in `expression` ("0 1 0 2"):
        // pieces_bm25 with these ranks as bm25 ranks the expression that
        // holds every piece (FullTextRanking).
        std::string pieces;
        // The same, for the impact index: the phrases of `expression` in
        // order, and per piece the position of its phrase.
        std::vector<ImpactIndex::Phrase> phrases;
        std::vector<int> phraseOfPiece;
    };
    static FullTextQuery fullTextQuery(std::string_view query, std::size_t maxPieces = kMaxQueryPieces);

    // Chunk ids matching fullTextQuery(query, maxPieces), best first, then,
    // for spaceless text, the trigram phrase; distinct, at most `limit` from
    // each table. Throws: SQLiteError.
    std::vector<int64_t> bm25(std::string_view query, int limit, std::size_t maxPieces = kMaxQueryPieces);

    static constexpr std::size_t kMaxExpansionWords = 8;

    // Up to kMaxExpansionWords expansion words per term: thesaurus neighbours of the query's
    // language (else English) that no term begins with and that are rare in
    // the index (idf >= 3). Throws: SQLiteError only when the store finds
    // the database damaged (documentFrequency).
    std::map<std::string, std::vector<std::string>> synonyms(const std::vector<std::string>& terms,
                                                             std::string_view query);

    // --- Browsing and explaining (Browse.cpp, Explain.cpp) --------------------

    // The newest indexed files that pass `filters`, at most `limit`.
    // Throws: SQLiteError.
    std::vector<SearchResult> browse(const QueryFilters& filters, int limit);

    // How the first indexed file whose path contains `pathContains` (ignoring
    // case) stands for `query`; nothing when no path does. Throws: SQLiteError.
    std::optional<Explanation> explain(std::string_view query, std::string_view pathContains);

    // --- Ranking features (RankingFeatures.cpp) -------------------------------

    // Extensions of documents (17) and of files weighted like code (svg, log).
    static const std::set<std::string>& documentExtensions();
    static const std::set<std::string>& demotedButVisible();

    // The first `limit` words of `text`: the pieces between characters that are
    // neither letters nor numbers (tested per character, so combining vowel signs
    // never split a word), also cut where a spaceless script meets other letters
    // or digits ("東京でkubernetesと" -> 東京で, kubernetes, と). The views point
    // into `text`.
    static std::vector<std::string_view> tokenize(std::string_view text, int limit);

    // The largest factor proximityBoost gives.
    static constexpr double kBestProximityBoost = 1.6;

    // 1.6, 1.2, 0.8 or 0.45 by the smallest token window holding every term that
    // occurs (a token matches a term it starts with); 1.0 for spaceless queries,
    // fewer than two terms, no tokens, or fewer than two occurring terms.
    static double proximityBoost(const std::vector<std::string_view>& tokens,
                                 const std::vector<std::string>& terms, bool spaceless,
                                 std::string_view raw);

    // The factor for the kind of file: code-like files 1.0 when code is preferred
    // and 0.2 otherwise; 0.4 for anything else when code is preferred; 0.3 for a
    // repository's documentation; 1.0 for images and documents; 0.6 otherwise.
    static double kindWeight(std::string_view name, std::string_view uttype, bool boostCode,
                             bool repositoryDoc);

    // 0.15 for minified files (".min." in the name) and files under a folder the
    // indexer skips (exact, case-sensitive), else 1.0.
    static double generatedPenalty(std::string_view path, std::string_view name);

    // "semantic + keyword", "keyword", "semantic" or "related passage", by
    // whether vector search (`dense`) and full-text search (`lexical`) found `chunkID`.
    static std::string reason(const std::vector<int64_t>& dense, const std::vector<int64_t>& lexical,
                              int64_t chunkID);

    // A one-line excerpt of `text` around the first occurrence (ignoring case and
    // diacritics, not width) of the longest term, or of a query word when there
    // are no terms, where it begins a word as ranking counts it (and anywhere
    // only when no needle begins a word): 60 characters before to 100 after,
    // moved to the nearest place that cuts no word in two (white space, or
    // between characters of a script written without spaces; a run of more
    // than 40 characters with no such place is cut at the nearest edge of a
    // grapheme cluster), with "…" on each side where text is left out; without
    // a match the first `width` characters, ended likewise, with "…" only when
    // cut and no white space before it.
    static std::string snippet(std::string_view text, std::string_view query,
                               const std::vector<std::string>& terms, int width);

    // The bytes [first, second) of `text` that hold the earliest occurrence of
    // any of `words` where it begins a word (else the earliest anywhere),
    // compared as the snippet compares them (ignoring case and diacritics);
    // the longer word where two begin at one place. Nothing when no word
    // occurs; empty words never do.
    static std::optional<std::pair<std::size_t, std::size_t>> firstMatch(std::string_view text,
                                                                         const std::vector<std::string>& words);

    // --- Result list shaping (ResultShaping.cpp; each returns a new list) -----

    // Merges results of one non-empty identity into the first, collecting paths.
    static std::vector<SearchResult> collapseDuplicates(const std::vector<SearchResult>& results);

    // Merges translated copies of one localisation resource into the first,
    // collecting their locales.
    static std::vector<SearchResult> collapseLocalizations(const std::vector<SearchResult>& results,
                                                           const LocaleTrees& trees);

    struct Diversified {
        std::vector<SearchResult> kept;
        std::vector<SearchResult> deferred;
    };
    // Keeps at most two results per folder and per folded file name in place
    // (name matches always stay); the others are deferred. Both keep input order.
    static Diversified diversify(const std::vector<SearchResult>& results);

    struct CodeDeferral {
        std::vector<SearchResult> results;
        int withheld = 0;
    };
    // Moves code results whose name did not match behind the others; withholds
    // them when the others alone fill `limit`.
    static CodeDeferral deferCode(const Diversified& diversified, int limit);

    // Cuts the list after position i (i >= 1) at the first score(i) > 10 x score(i+1);
    // lists of fewer than 3 results, and NaN comparisons, never cut.
    static std::vector<SearchResult> cutAtCliff(const std::vector<SearchResult>& results);

    // The two halves of a search hand each other these (SearchPlan.hpp; not
    // part of the interface).
    struct Candidate;
    struct Query;

private:
    // The corpus with its chunk lists read. Throws: SQLiteError.
    const Corpus& corpusChunkLists();
    // Loads the vector index of `space` unless it is loaded or taken over,
    // then checks its rows in the background (checkInBackground).
    // Throws: SQLiteError.
    void startVectorCheck(const std::string& space);
    // Checks the rows of the loaded index of `space` on threads of their own
    // when they are still unchecked and no check runs.
    void checkInBackground(const std::string& space);
    // Waits for the background check; an index found damaged is loaded
    // again from the database. Throws: SQLiteError.
    void finishVectorCheck();
    std::shared_ptr<WordEmbedding> wordEmbeddingFor(const std::string& language);
    // The word embedding of `language` loading on a thread of its own (the
    // environment's wordEmbedding called there), unless it is known already:
    // then an empty future. keepWordEmbedding() waits for it and keeps it.
    std::future<std::shared_ptr<WordEmbedding>> wordEmbeddingAside(const std::string& language) const;
    void keepWordEmbedding(const std::string& language, std::future<std::shared_ptr<WordEmbedding>>& loading);
    // Asks for the impact index once, so that its read or build starts in the
    // background; a table whose generation cannot be read is asked again at
    // the first search. Never throws.
    void startImpactIndex();
    // The space's index as a load gives it: a copy of a taken-over one
    // brought up to date when it can be, else loaded. Throws: SQLiteError.
    std::shared_ptr<VectorIndex> currentIndex(const std::string& space);
    // Writes the rows of `index`, the index of `space` in indexes_, as the
    // snapshot on a thread of its own (VectorIndex::keptAsSnapshot), unless a
    // write runs.
    void snapshotInBackground(const std::string& space, std::shared_ptr<const VectorIndex> index);
    // Once the write is over (at once, or when `waiting`, after waiting for
    // it), the index it wrote reads from the snapshot, unless it was replaced
    // meanwhile.
    void adoptSnapshot(bool waiting);
    // VectorIndex::loadRows, held as indexes_ holds it. Throws: SQLiteError.
    std::shared_ptr<VectorIndex> loadedRows(const std::string& space);
    Outcome scoreAndShape(const Query& query, std::vector<Candidate>& candidates, SearchDiagnostics diagnostics);

    IndexStore& store_;
    std::shared_ptr<TextEmbedding> embedder_;
    std::shared_ptr<Enricher> enricher_;
    Environment environment_;

    // An index, once checked, is never changed, only replaced, so that a later
    // retriever may share it (takeOver).
    std::unordered_map<std::string, std::shared_ptr<VectorIndex>> indexes_;
    // The background check of one index of indexes_, which nothing else
    // touches until it is over; destroyed (so waited for) before indexes_.
    std::future<bool> vectorCheck_;
    std::string vectorCheckSpace_;
    // The write of one index's rows as the snapshot (snapshotInBackground);
    // the index is shared with the writing thread, which only reads it.
    std::future<std::optional<VectorIndex>> snapshotWrite_;
    std::string snapshotSpace_;
    std::shared_ptr<const VectorIndex> snapshotOf_;
    // Shared with an earlier retriever, not yet brought up to date.
    std::unordered_map<std::string, std::shared_ptr<const VectorIndex>> takenOver_;
    // Changed only by this retriever, and only while no later one shares it
    // (corpusShared_); otherwise replaced.
    std::shared_ptr<Corpus> cachedCorpus_;
    std::shared_ptr<const Corpus> takenOverCorpus_;  // from an earlier retriever, not yet brought up to date
    bool corpusShared_ = false;  // a later retriever took the corpus over (takeOver)
    std::unordered_map<std::string, int64_t> dfCache_;
    std::unordered_map<std::string, int64_t> cappedDFCache_;
    int64_t cachedCorpusSize_ = 0;
    std::unordered_map<std::string, std::shared_ptr<WordEmbedding>> wordEmbeddings_;  // nullptr: absent
    FullTextShards fullText_;  // the word table's bm25 queries, over rowid ranges in parallel
    ImpactIndexKeeper impact_;  // the word table's top rows without ranking every match, once built
    bool usesImpactIndex_ = true;
    bool scoreEveryCandidate_ = false;
};

}  // namespace quarn
