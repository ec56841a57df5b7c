// The transformer encoder at the real multilingual-e5-small shape (12 layers,
// hidden 384, 12 heads, intermediate 1536, 250,037-token vocabulary) with
// random weights, written once to a temporary safetensors file (about 470 MB).
//
//   VersusPyTorch    on 1 and 4 threads: tokens/s of batches of 256-token
//                    sequences (8 on one thread, 16 on four) in three rounds,
//                    each round running, in an order that rotates, three
//                    fresh processes: Quarn with OPENBLAS_CORETYPE and
//                    OPENBLAS_L2_SIZE as this project's CI machines set them
//                    ("quarn_ci"), Quarn with both unset, as on a user's
//                    machine ("quarn_own"), and PyTorch as its users run it
//                    (bench/encoder-pytorch.py: both unset, jemalloc keeping
//                    freed pages, passive OpenMP waiting, inference
//                    mode). Medians of the rounds, per wall-clock and per
//                    CPU second (the latter steadier on a loaded machine),
//                    the ratios to PyTorch
//                    ("/pytorch", "/pytorch_cpu"), the BLAS kernel each
//                    process ran and the load average before and after are
//                    printed. Needs Debian's python3-torch,
//                    python3-threadpoolctl and libjemalloc2, which it
//                    installs when missing and it runs as root (unless
//                    QUARN_BENCH_NO_PYTORCH is set). With
//                    QUARN_BENCH_BASELINE=<an earlier bench_Encoder>, that
//                    build runs both ways in the same rounds too
//                    ("baseline_ci", "baseline_own").
//   EncoderForward   on 1, 4 and all threads, in this process: tokens/s,
//                    beside the FLOP/s of OpenBLAS sgemm on the encoder's own
//                    matrix shapes on as many threads, best of three
//                    ("share" is the encoder's fraction of that rate), and
//                    "scaling", the rate over the one-thread run's.
//   EmbedPath        the whole MLXTextEmbedder::embed() path (role prefix,
//                    tokenising, padding, forward pass, pooling) of 256-token
//                    texts with the tests' tiny tokenizer, beside the bare
//                    forward pass of the same batch ("full/forward").
//   SgemmShapes      sgemm alone on the encoder's shapes.
//   ModelLoad        opening the file and building the encoder (warm page
//                    cache), and the resident memory after the load.
//   IdleProcess      CPU time the process burns over one idle second after
//                    the runs above, and its thread count: OpenBLAS's pool
//                    must not be spinning.
//
// `bench_Encoder --rate THREADS SEQUENCES REPEATS MODEL` is the Quarn side of
// VersusPyTorch: it loads MODEL, runs one pass to warm up and REPEATS timed
// ones, and prints "tokens/s <rate>", "cpu_tokens/s <rate per CPU second>"
// and "blas openblas <kernel>".
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <sys/resource.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Platform/Blas/BlasThreads.hpp"
#include "Platform/EmbeddingRuntime/BertEncoder.hpp"
#include "Platform/EmbeddingRuntime/EncoderConfiguration.hpp"
#include "Platform/EmbeddingRuntime/SafeTensors.hpp"
#include "Platform/Tensor/TensorOps.hpp"
#include "Platform/Tokenizers/PretrainedTokenizer.hpp"
#include "QuarnML/MLXTextEmbedder.hpp"
#include "QuarnML/TokenizerBridge.hpp"
#include "support/ModelFiles.hpp"
#include "support/TempDir.hpp"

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
    // Telling OpenBLAS a thread count starts its pool, even for one thread.
    if (threads > 1) openblas_set_num_threads(threads);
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
    if (threads > 1) BlasThreads::stopPool();
    return flops / seconds;
}

int allThreads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// Sequences of 256 tokens per batch: enough rows for every thread.
std::size_t sequencesFor(int threads) { return threads == 1 ? 8 : threads <= 4 ? 16 : 32; }

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One process's report: its "tokens/s" and "blas" lines.
struct ProcessRate {
    double tokensPerSecond = 0;
    double tokensPerCpuSecond = 0;
    std::string blas;
};

std::optional<ProcessRate> runRateProcess(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    ProcessRate result;
    bool read = false;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (text.starts_with("tokens/s ")) {
            result.tokensPerSecond = std::stod(text.substr(9));
            read = true;
        } else if (text.starts_with("cpu_tokens/s ")) {
            result.tokensPerCpuSecond = std::stod(text.substr(13));
        } else if (text.starts_with("blas ")) {
            result.blas = text.substr(5);
        }
    }
    if (::pclose(pipe) != 0 || !read) return std::nullopt;
    return result;
}

// OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE as this project's CI machines set
// them: this environment's values, or the CI's own when it has none.
std::string ciBlasVariables() {
    const char* core = std::getenv("OPENBLAS_CORETYPE");
    const char* l2 = std::getenv("OPENBLAS_L2_SIZE");
    return std::string("OPENBLAS_CORETYPE=") + (core ? core : "Haswell") + " OPENBLAS_L2_SIZE=" + (l2 ? l2 : "512");
}

// Whether PyTorch can be run as its users run it; installs Debian's packages
// for it once when they are missing and this process may.
bool pytorchReady() {
    static const bool ready = [] {
        if (std::getenv("QUARN_BENCH_NO_PYTORCH")) return false;
        const auto installed = [] {
            return std::system("/usr/bin/python3 -c 'import torch, threadpoolctl' >/dev/null 2>&1") == 0 &&
                   fs::exists("/usr/lib/x86_64-linux-gnu/libjemalloc.so.2");
        };
        if (!installed() && ::geteuid() == 0)
            (void)std::system("DEBIAN_FRONTEND=noninteractive apt-get install -y python3-torch python3-threadpoolctl libjemalloc2 >&2");
        return std::system("/usr/bin/python3 -c 'import torch' >/dev/null 2>&1") == 0;
    }();
    return ready;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string loadAverage() {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

void VersusPyTorch(benchmark::State& state) {
    constexpr int kRounds = 3, kRepeats = 2;
    const int threads = static_cast<int>(state.range(0));
    const std::size_t sequences = sequencesFor(threads);
    struct Contestant {
        std::string name, command, blas;
        std::vector<double> rates, cpuRates;
    };
    // Quarn both ways, for this build and for the one QUARN_BENCH_BASELINE
    // names (an earlier bench_Encoder: before/after in one run).
    std::vector<Contestant> contestants;
    const auto addQuarn = [&](const std::string& name, const std::string& program) {
        const std::string command = program + " --rate " + std::to_string(threads) + " " + std::to_string(sequences) + " " +
                                    std::to_string(kRepeats) + " " + modelFile().string();
        contestants.push_back({name + "_ci", "env " + ciBlasVariables() + " " + command, "", {}, {}});
        contestants.push_back({name + "_own", "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE " + command, "", {}, {}});
    };
    addQuarn("quarn", fs::read_symlink("/proc/self/exe").string());
    if (const char* baseline = std::getenv("QUARN_BENCH_BASELINE")) addQuarn("baseline", baseline);
    if (pytorchReady())
        contestants.push_back({"pytorch",
                               "/usr/bin/python3 " QUARN_SOURCE_DIR "/bench/encoder-pytorch.py --threads " + std::to_string(threads) +
                                   " --sequences " + std::to_string(sequences) + " --repeats " + std::to_string(kRepeats),
                               "", {}, {}});
    const std::string loadBefore = loadAverage();
    for (auto _ : state)
        for (int round = 0; round < kRounds; ++round)
            for (std::size_t i = 0; i < contestants.size(); ++i) {
                Contestant& c = contestants[(i + static_cast<std::size_t>(round)) % contestants.size()];
                if (const auto result = runRateProcess(c.command)) {
                    c.rates.push_back(result->tokensPerSecond);
                    c.cpuRates.push_back(result->tokensPerCpuSecond);
                    c.blas = result->blas;
                }
            }
    std::printf("VersusPyTorch/threads:%d, %zu x %d tokens, %d rounds; load before %s, after %s; CI variables: %s\n", threads,
                sequences, static_cast<int>(kLength), kRounds, loadBefore.c_str(), loadAverage().c_str(), ciBlasVariables().c_str());
    for (const Contestant& c : contestants) {
        std::printf("  %-10s median %8.1f tokens/s (rounds", c.name.c_str(), median(c.rates));
        for (double r : c.rates) std::printf(" %.1f", r);
        std::printf("), %8.1f per CPU second; blas %s\n", median(c.cpuRates), c.blas.empty() ? "unknown" : c.blas.c_str());
        state.counters[c.name + "_tokens/s"] = median(c.rates);
        state.counters[c.name + "_cpu_tokens/s"] = median(c.cpuRates);
    }
    // Per CPU second too: on a machine other work loads, the wall-clock
    // rates follow the load more than the code.
    const Contestant& pytorch = contestants.back();
    if (pytorch.name == "pytorch" && median(pytorch.rates) > 0)
        for (const Contestant& c : contestants) {
            if (&c == &pytorch) continue;
            state.counters[c.name + "/pytorch"] = median(c.rates) / median(pytorch.rates);
            if (median(pytorch.cpuRates) > 0) state.counters[c.name + "/pytorch_cpu"] = median(c.cpuRates) / median(pytorch.cpuRates);
        }
}

void EncoderForward(benchmark::State& state) {
    static double oneThreadRate = 0;
    const int threads = static_cast<int>(state.range(0));
    TensorOps::setComputeThreads(threads);
    const BertEncoder& model = encoder();
    const std::size_t sequences = sequencesFor(threads);
    const EncoderInput input = batch(sequences);
    const double tokens = double(sequences * kLength);
    // The best of three: sgemm's rate is the reference the encoder is held to.
    double peak = 0;
    for (int run = 0; run < 3; ++run) peak = std::max(peak, sgemmRate(threads, sequences));
    (void)model.forward(input);  // warm up: first touch of the weights and buffers
    double quarn = 0;
    std::size_t runs = 0;
    for (auto _ : state) {
        quarn += seconds([&] { benchmark::DoNotOptimize(model.forward(input)); });
        ++runs;
    }
    const double rate = tokens * double(runs) / quarn;
    if (threads == 1) oneThreadRate = rate;
    state.counters["tokens/s"] = rate;
    state.counters["FLOP/s"] = forwardFlops(sequences) * double(runs) / quarn;
    state.counters["sgemm_FLOP/s"] = peak;
    state.counters["share"] = forwardFlops(sequences) * double(runs) / quarn / peak;
    if (oneThreadRate > 0) state.counters["scaling"] = rate / oneThreadRate;
    state.SetLabel(std::string("blas kernel ") + openblas_get_corename());
}

// An e5-small-shaped model with the tests' tiny tokenizer, laid out in a hub
// cache of its own, for the whole embed() path.
struct EmbeddingModel {
    test::TempDir dir;
    std::filesystem::path snapshot;
    static constexpr const char* kID = "bench/e5-small-shape";

    EmbeddingModel() {
        test::TinyEncoder shape;
        shape.hiddenSize = kHidden;
        shape.layerCount = kLayers;
        shape.headCount = kHeads;
        shape.intermediateSize = kIntermediate;
        const auto files = test::embeddingModelFiles(test::encoderForTokenizer(std::move(shape), 5));
        snapshot = test::installInHubCache(dir.path() / "hub", kID, test::fakeHash("bench"), files);
        ::setenv("HF_HUB_CACHE", (dir.path() / "hub").c_str(), 1);
        ::setenv("HF_HUB_OFFLINE", "1", 1);
    }
};

const EmbeddingModel& embeddingModel() {
    static const EmbeddingModel model;
    return model;
}

// `count` passages that each encode to `kLength` tokens, role prefix included.
std::vector<std::string> passages(const ModelTokenizer& tokenizer, std::size_t count) {
    const char* words[] = {"search", "files", "meaning", "tax", "office", "holiday", "photos", "beach", "review"};
    std::vector<std::string> texts;
    for (std::size_t n = 0; n < count; ++n) {
        std::string text;
        for (std::size_t w = n; tokenizer.encode("passage: " + text, true).size() < kLength; ++w)
            text += std::string(words[w % std::size(words)]) + " ";
        texts.push_back(text);
    }
    return texts;
}

void EmbedPath(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const EmbeddingModel& files = embeddingModel();
    MLXTextEmbedder embedder(EmbeddingModel::kID, false);
    embedder.setLocalOnly(true);
    embedder.load();
    TensorOps::setComputeThreads(threads);  // after the load, which sets its own default
    const TokenizerBridge tokenizer(PretrainedTokenizer::fromFolder(files.snapshot, true));
    const BertEncoder model =
        BertEncoder::load(EncoderConfiguration::read(files.snapshot / "config.json"),
                          SafeTensors::open(files.snapshot / "model.safetensors"));
    const std::vector<std::string> texts = passages(tokenizer, sequencesFor(threads));
    std::vector<std::vector<std::int32_t>> encodings;
    for (const auto& text : texts) encodings.push_back(tokenizer.encode("passage: " + text, true));
    const EncoderInput input = MLXTextEmbedder::batch(encodings, kPositions, MLXTextEmbedder::paddingID(tokenizer));
    (void)embedder.embed(texts, MLXTextEmbedder::Role::passage);  // warm up
    double full = 0, bare = 0;
    std::size_t runs = 0;
    for (auto _ : state) {
        // Each goes first every other run, so that neither always meets the
        // machine's load first.
        const auto runFull = [&] {
            full += seconds([&] { benchmark::DoNotOptimize(embedder.embed(texts, MLXTextEmbedder::Role::passage)); });
        };
        const auto runBare = [&] { bare += seconds([&] { benchmark::DoNotOptimize(model.forward(input)); }); };
        if (runs % 2 == 0) {
            runFull();
            runBare();
        } else {
            runBare();
            runFull();
        }
        ++runs;
    }
    const double tokens = double(input.batch * input.length * runs);
    state.counters["tokens/s"] = tokens / full;
    state.counters["forward_tokens/s"] = tokens / bare;
    state.counters["full/forward"] = bare / full;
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


double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto toSeconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

int threadCount() {
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(tasks);
    }
    return count;
}

void IdleProcess(benchmark::State& state) {
    double burnt = 0;
    for (auto _ : state) {
        const double before = processCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        burnt = processCpuSeconds() - before;
    }
    state.counters["idle_cpu_ms/s"] = burnt * 1e3;
    state.counters["threads"] = threadCount();
}

// The Quarn side of VersusPyTorch, in a process of its own (see the top).
int rateMain(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: bench_Encoder --rate THREADS SEQUENCES REPEATS MODEL\n");
        return 2;
    }
    const int threads = std::stoi(argv[2]), repeats = std::stoi(argv[4]);
    const auto sequences = static_cast<std::size_t>(std::stoul(argv[3]));
    TensorOps::setComputeThreads(threads);
    const BertEncoder model = BertEncoder::load(configuration(), SafeTensors::open(argv[5]));
    const EncoderInput input = batch(sequences);
    (void)model.forward(input);  // warm up: first touch of the weights and buffers
    const std::clock_t cpuStart = std::clock();  // the process's CPU time, every thread's
    const double elapsed = seconds([&] {
        for (int r = 0; r < repeats; ++r) benchmark::DoNotOptimize(model.forward(input));
    });
    const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const double tokens = double(sequences * kLength) * repeats;
    std::printf("tokens/s %.1f\ncpu_tokens/s %.1f\nblas openblas %s\n", tokens / elapsed, tokens / cpu, openblas_get_corename());
    return 0;
}

}  // namespace

BENCHMARK(VersusPyTorch)->Arg(1)->Arg(4)->ArgName("threads")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(EncoderForward)->Arg(1)->Arg(4)->Arg(allThreads())->ArgName("threads")->Unit(benchmark::kMillisecond)
    ->Iterations(2)->UseRealTime();
BENCHMARK(EmbedPath)->Arg(1)->Arg(4)->ArgName("threads")->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(SgemmShapes)->Args({1, 8})->Args({allThreads(), 32})->ArgNames({"threads", "sequences"})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ModelLoad)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(IdleProcess)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--rate") return rateMain(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
