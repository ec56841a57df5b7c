// Write and read speed of the index store: chunk inserts with their full-text
// rows and vectors, the vector-matrix load of one space, and stats().
//   BM_InsertChunks:      one transaction per file through insertChunk() and
//                         insertVector(), as the indexer wrote before groups.
//   BM_WriteFileBatches:  FileBatchWriter, files in groups of 1000 chunks, as
//                         the indexer writes now.
// Targets: >= 10,000 chunks/s; matrix load >= 500 MB/s of blob data;
// stats() <= 200 ms on the 200,000-chunk database.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "QuarnKit/Index/FileBatchWriter.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"

namespace {

// At 20 chunks per file this is 5,000 files; the matrix database below has 200,000 / 20 = 10,000.
constexpr int kInsertChunks = 100'000;
constexpr int kChunksPerFile = 20;
constexpr int kChunkChars = 1'500;
constexpr int kMatrixRows = 200'000;
constexpr int kDim = 384;

// Owns a new temporary directory and deletes it with its contents. Declare it before any store
// opened inside it, so that the store closes first.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarn-bench-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and
        // `pattern` holds the real name only after the call.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        // The error_code overload reports failure without throwing, which matters in a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const char* name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Texts of about kChunkChars characters over a vocabulary of made-up words.
std::vector<std::string> makeTexts(std::size_t count) {
    // With a fixed seed each call gives the same texts. Words have 3 to 10 letters, and every
    // tenth also gets a two-byte accented letter. Sizes count bytes: a text stops at the first
    // word that reaches 1,500, so it can end up at most 12 bytes longer.
    std::mt19937 rng(7);
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 5'000; ++i) {
        std::string word;
        for (int n = 3 + static_cast<int>(rng() % 8); n > 0; --n) word += static_cast<char>('a' + rng() % 26);
        if (i % 10 == 0) word += "\xC3\xA9";  // some accented words
        vocabulary.push_back(std::move(word));
    }
    std::vector<std::string> texts(count);
    for (std::string& text : texts) {
        while (text.size() < static_cast<std::size_t>(kChunkChars)) text += vocabulary[rng() % vocabulary.size()] + ' ';
    }
    return texts;
}

// Components are drawn evenly from -1 to 1 and the result is not scaled to unit length. The
// generator is taken by reference, so a second call with it gives a different vector.
std::vector<float> makeVector(std::mt19937& rng) {
    std::uniform_real_distribution<float> component(-1, 1);
    std::vector<float> vector(kDim);
    for (float& x : vector) x = component(rng);
    return vector;
}

// The path, name, time and hash all derive from n, so different numbers give rows for different
// files.
quarn::IndexStore::FileUpsert fileRow(int n) {
    quarn::IndexStore::FileUpsert row;
    row.path = "/home/user/Documents/file-" + std::to_string(n) + ".txt";
    row.name = "file-" + std::to_string(n) + ".txt";
    row.uttype = "public.plain-text";
    row.modifiedAt = 1'700'000'000 + n;
    row.quickHash = std::to_string(n);
    row.tier = 1;
    row.language = "en";
    return row;
}

// Argument: chunks per file, i.e. per transaction.
void BM_InsertChunks(benchmark::State& state) {
    // Texts and the one shared vector are made before the timed loop. 100,000 chunks over 2,000
    // texts use each text 50 times.
    const std::vector<std::string> texts = makeTexts(2'000);
    std::mt19937 rng(1);
    const std::vector<float> vector = makeVector(rng);
    const int chunksPerFile = static_cast<int>(state.range(0));
    for (auto _ : state) {
        ScratchDir dir;
        quarn::IndexStore store(dir.file("m0.sqlite"));
        // The division must come out even, because the counter below assumes kInsertChunks were
        // written: 20 per file gives 5,000 files, 200 gives 500.
        for (int file = 0; file < kInsertChunks / chunksPerFile; ++file) {
            // The file row is written before the transaction opens, since its id is needed by
            // every chunk in it.
            std::int64_t id = store.upsertFile(fileRow(file));
            store.db().transaction([&] {
                for (int ord = 0; ord < chunksPerFile; ++ord) {
                    const std::string& text = texts[static_cast<std::size_t>(file * chunksPerFile + ord) % texts.size()];
                    std::int64_t chunk = store.insertChunk(id, ord, "body", text, "Latn");
                    store.insertVector(chunk, "e5", vector);
                }
            });
        }
    }
    // kIsRate divides the total by the elapsed time, which is wall-clock time because the
    // benchmark is registered with UseRealTime.
    state.counters["chunks/s"] =
        benchmark::Counter(static_cast<double>(kInsertChunks) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// Argument: chunks per file; files go in groups of kGroupChunks chunks.
void BM_WriteFileBatches(benchmark::State& state) {
    constexpr int kGroupChunks = 1000;
    const std::vector<std::string> texts = makeTexts(2'000);
    std::mt19937 rng(1);
    const std::vector<float> vector = makeVector(rng);
    const int chunksPerFile = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        ScratchDir dir;
        quarn::IndexStore store(dir.file("m0.sqlite"));
        quarn::FileBatchWriter writer(store);
        std::vector<quarn::FileBatchWriter::File> group;
        state.ResumeTiming();
        for (int file = 0; file < kInsertChunks / chunksPerFile; ++file) {
            // Building the rows, folded texts included, is the indexer's work
            // on its worker threads, not the writer's.
            state.PauseTiming();
            // This reference points into `group`, so it must not be used once another file is
            // added or the group is handed over.
            quarn::FileBatchWriter::File& content = group.emplace_back();
            content.row = fileRow(file);
            for (int ord = 0; ord < chunksPerFile; ++ord) {
                const std::string& text = texts[static_cast<std::size_t>(file * chunksPerFile + ord) % texts.size()];
                content.chunks.push_back({ord, "body", text, quarn::TextFold::fold(text), vector, "e5"});
            }
            // A group is full at 50 files of 20 chunks or 5 files of 200.
            const bool full = static_cast<int>(group.size()) * chunksPerFile >= kGroupChunks;
            state.ResumeTiming();
            // std::exchange hands the filled group over and leaves an empty one for the next
            // files. With both registered arguments the last file also completes a group, so the
            // write after the loop gets an empty vector; it would matter for an argument that does
            // not divide evenly.
            if (full) (void)writer.write(std::exchange(group, {}));
        }
        (void)writer.write(group);
    }
    state.counters["chunks/s"] =
        benchmark::Counter(static_cast<double>(kInsertChunks) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// The 200,000 x 384 database shared by the read benchmarks, built once.
class MatrixDatabase {
public:
    static const std::string& path() {
        static MatrixDatabase database;
        return database.path_;
    }

private:
    // path_ is made from dir_, so dir_ has to be declared first. The store used for filling closes
    // when the constructor ends, before path() returns to a benchmark.
    MatrixDatabase() : path_(dir_.file("m0.sqlite")) {
        quarn::IndexStore store(path_);
        std::mt19937 rng(2);
        std::vector<float> vector = makeVector(rng);
        for (int file = 0; file < kMatrixRows / kChunksPerFile; ++file) {
            std::int64_t id = store.upsertFile(fileRow(file));
            store.db().transaction([&] {
                for (int ord = 0; ord < kChunksPerFile; ++ord) {
                    std::int64_t chunk = store.insertChunk(id, ord, "body", "chunk " + std::to_string(ord), "Latn");
                    // Writing the chunk's id into one of the first 20 components makes the stored
                    // vectors differ without drawing 384 new numbers per chunk.
                    vector[static_cast<std::size_t>(ord)] = static_cast<float>(chunk);
                    store.insertVector(chunk, "e5", vector);
                }
            });
        }
    }

    ScratchDir dir_;
    std::string path_;
};

void BM_LoadVectorMatrix(benchmark::State& state) {
    quarn::IndexStore store(MatrixDatabase::path());
    std::size_t rows = 0;
    for (auto _ : state) {
        quarn::IndexStore::VectorMatrix matrix = store.loadVectorMatrix("e5");
        rows = matrix.ids.size();
        benchmark::DoNotOptimize(matrix.matrix.data());
    }
    // The byte count below is computed from the constants, so a load that returned another number
    // of rows would give a false speed.
    if (rows != static_cast<std::size_t>(kMatrixRows)) state.SkipWithError("wrong row count");
    // Four bytes per float: 200,000 x 384 x 4 = 307.2 MB per load. The ids are not counted.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMatrixRows * kDim * 4);
}

void BM_Stats(benchmark::State& state) {
    quarn::IndexStore store(MatrixDatabase::path());
    for (auto _ : state) benchmark::DoNotOptimize(store.stats());
}

// One iteration already fills a whole database, so the count is fixed at one. The two arguments
// compare many small files with fewer large ones.
BENCHMARK(BM_InsertChunks)->Arg(kChunksPerFile)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WriteFileBatches)->Arg(kChunksPerFile)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LoadVectorMatrix)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stats)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
