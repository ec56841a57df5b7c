// The transformer encoder at the real multilingual-e5-small shape (12 layers,
// hidden 384, 12 heads, intermediate 1536, 250,037-token vocabulary) with
// random weights, written once to a temporary safetensors file (about 470 MB).
//
//   EncoderForward   tokens/s and FLOP/s of batches of 256-token sequences,
//                    beside the FLOP/s of OpenBLAS sgemm on the encoder's own
//                    matrix shapes measured in the same run; "share" is the
//                    encoder's fraction of that rate. All threads run 32 x 256
//                    tokens; one thread runs 8 x 256 (the same shapes per
//                    token, a quarter of the time) to keep the run short.
//   SgemmShapes      sgemm alone on those shapes.
//   ModelLoad        opening the file and building the encoder (warm page
//                    cache), and the resident memory after the load.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Platform/EmbeddingRuntime/BertEncoder.hpp"
#include "Platform/EmbeddingRuntime/EncoderConfiguration.hpp"
#include "Platform/EmbeddingRuntime/SafeTensors.hpp"
#include "Platform/Tensor/TensorOps.hpp"

namespace {

using namespace quarn;
namespace fs = std::filesystem;

constexpr std::size_t kVocabulary = 250037, kHidden = 384, kLayers = 12, kHeads = 12, kIntermediate = 1536,
                      kPositions = 512, kLength = 256;

EncoderConfiguration configuration() {
    EncoderConfiguration c;
    c.modelType = "bert";
    c.vocabularySize = kVocabulary;
    c.hiddenSize = kHidden;
    c.layerCount = kLayers;
    c.headCount = kHeads;
    c.intermediateSize = kIntermediate;
    c.maxPositions = kPositions;
    return c;
}

std::vector<std::pair<std::string, std::vector<std::size_t>>> tensorShapes() {
    std::vector<std::pair<std::string, std::vector<std::size_t>>> shapes{
        {"embeddings.word_embeddings.weight", {kVocabulary, kHidden}},
        {"embeddings.position_embeddings.weight", {kPositions, kHidden}},
        {"embeddings.token_type_embeddings.weight", {2, kHidden}},
        {"embeddings.LayerNorm.weight", {kHidden}},
        {"embeddings.LayerNorm.bias", {kHidden}}};
    for (std::size_t n = 0; n < kLayers; ++n) {
        const std::string p = "encoder.layer." + std::to_string(n) + ".";
        for (const char* part : {"query", "key", "value"}) {
            shapes.push_back({p + "attention.self." + part + ".weight", {kHidden, kHidden}});
            shapes.push_back({p + "attention.self." + part + ".bias", {kHidden}});
        }
        shapes.push_back({p + "attention.output.dense.weight", {kHidden, kHidden}});
        shapes.push_back({p + "attention.output.dense.bias", {kHidden}});
        shapes.push_back({p + "attention.output.LayerNorm.weight", {kHidden}});
        shapes.push_back({p + "attention.output.LayerNorm.bias", {kHidden}});
        shapes.push_back({p + "intermediate.dense.weight", {kIntermediate, kHidden}});
        shapes.push_back({p + "intermediate.dense.bias", {kIntermediate}});
        shapes.push_back({p + "output.dense.weight", {kHidden, kIntermediate}});
        shapes.push_back({p + "output.dense.bias", {kHidden}});
        shapes.push_back({p + "output.LayerNorm.weight", {kHidden}});
        shapes.push_back({p + "output.LayerNorm.bias", {kHidden}});
    }
    return shapes;
}

// Writes the random model once per process; removed at exit.
const fs::path& modelFile() {
    static const struct File {
        fs::path path = fs::temp_directory_path() / ("quarn-encoder-bench-" + std::to_string(::getpid()) + ".safetensors");
        File() {
            nlohmann::ordered_json header = nlohmann::ordered_json::object();
            std::size_t offset = 0;
            const auto shapes = tensorShapes();
            for (const auto& [name, shape] : shapes) {
                std::size_t count = 1;
                for (auto d : shape) count *= d;
                header[name] = {{"dtype", "F32"}, {"shape", shape}, {"data_offsets", {offset, offset + 4 * count}}};
                offset += 4 * count;
            }
            std::string text = header.dump();
            while (text.size() % 8) text += ' ';
            std::ofstream out(path, std::ios::binary);
            const std::uint64_t length = text.size();
            out.write(reinterpret_cast<const char*>(&length), 8);
            out << text;
            std::uint64_t state = 88172645463325252ull;
            std::vector<float> chunk(1 << 20);
            for (std::size_t left = offset / 4; left > 0;) {
                const std::size_t n = std::min(left, chunk.size());
                for (std::size_t i = 0; i < n; ++i) {  // xorshift: uniform in [-0.05, 0.05)
                    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                    chunk[i] = static_cast<float>((state >> 40) * (1.0 / 16777216.0) - 0.5) * 0.1f;
                }
                out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(4 * n));
                left -= n;
            }
        }
        ~File() { fs::remove(path); }
    } file;
    return file.path;
}

const BertEncoder& encoder() {
    static const BertEncoder model = BertEncoder::load(configuration(), SafeTensors::open(modelFile()));
    return model;
}

EncoderInput batch(std::size_t sequences) {
    EncoderInput input{sequences, kLength, {}, {}, {}};
    for (std::size_t i = 0; i < sequences * kLength; ++i) {
        input.ids.push_back(static_cast<std::int32_t>((i * 7919) % kVocabulary));
        input.tokenTypes.push_back(0);
        input.mask.push_back(1);
    }
    return input;
}

// Multiply-adds of one forward pass, times two: the four projections per
// layer, and the two attention products.
double forwardFlops(std::size_t sequences) {
    const double tokens = double(sequences * kLength);
    const double projections = tokens * (4.0 * kHidden * kHidden + 2.0 * kHidden * kIntermediate);
    const double attention = 2.0 * tokens * kLength * kHidden;
    return 2.0 * kLayers * (projections + attention);
}

struct Shape {
    int m, n, k;
};
// The encoder's projection shapes for one layer of `sequences` x 256 tokens:
// query+key+value, output, intermediate, down.
std::vector<Shape> layerShapes(std::size_t sequences) {
    const int m = static_cast<int>(sequences * kLength);
    return {{m, int(3 * kHidden), int(kHidden)}, {m, int(kHidden), int(kHidden)},
            {m, int(kIntermediate), int(kHidden)}, {m, int(kHidden), int(kIntermediate)}};
}

// FLOP/s of sgemm over one layer's shapes, OpenBLAS using `threads` threads
// of its own (the encoder holds it to one and splits the work itself).
double sgemmRate(int threads, std::size_t sequences) {
    openblas_set_num_threads(threads);
    std::vector<float> a(sequences * kLength * kIntermediate, 0.01f), b(kIntermediate * kIntermediate, 0.01f),
        c(sequences * kLength * kIntermediate);
    double flops = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const Shape& s : layerShapes(sequences)) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, s.m, s.n, s.k, 1.0f, a.data(), s.k, b.data(), s.k, 0.0f,
                    c.data(), s.n);
        flops += 2.0 * s.m * s.n * s.k;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    openblas_set_num_threads(1);
    return flops / seconds;
}

int allThreads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

void EncoderForward(benchmark::State& state) {
    TensorOps::setComputeThreads(static_cast<int>(state.range(0)));
    const BertEncoder& model = encoder();
    const auto sequences = static_cast<std::size_t>(state.range(1));
    const EncoderInput input = batch(sequences);
    const int threads = static_cast<int>(state.range(0));
    (void)sgemmRate(threads, sequences);  // warm up the BLAS threads
    const double peak = sgemmRate(threads, sequences);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(model.forward(input));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double rate = forwardFlops(sequences) * static_cast<double>(state.iterations()) / seconds;
    state.counters["tokens/s"] = benchmark::Counter(double(sequences * kLength), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["FLOP/s"] = rate;
    state.counters["sgemm_FLOP/s"] = peak;
    state.counters["share"] = rate / peak;
}

void SgemmShapes(benchmark::State& state) {
    const auto sequences = static_cast<std::size_t>(state.range(1));
    double flops = 0;
    for (const Shape& s : layerShapes(sequences)) flops += 2.0 * s.m * s.n * s.k;
    for (auto _ : state) benchmark::DoNotOptimize(sgemmRate(static_cast<int>(state.range(0)), sequences));
    state.counters["FLOP/s"] = benchmark::Counter(flops, benchmark::Counter::kIsIterationInvariantRate);
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
}

void ModelLoad(benchmark::State& state) {
    (void)modelFile();
    {  // warm the page cache
        std::ifstream warm(modelFile(), std::ios::binary);
        std::vector<char> buffer(1 << 20);
        while (warm.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
        }
    }
    const long before = residentKilobytes();
    long after = before;
    for (auto _ : state) {
        const BertEncoder model = BertEncoder::load(configuration(), SafeTensors::open(modelFile()));
        after = residentKilobytes();
        benchmark::DoNotOptimize(&model);
    }
    state.counters["file_MB"] = double(fs::file_size(modelFile())) / 1e6;
    state.counters["resident_MB"] = double(after - before) / 1e3;
}

}  // namespace

BENCHMARK(EncoderForward)->Args({1, 8})->Args({allThreads(), 32})->ArgNames({"threads", "sequences"})
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(SgemmShapes)->Args({1, 8})->Args({allThreads(), 32})->ArgNames({"threads", "sequences"})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ModelLoad)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
