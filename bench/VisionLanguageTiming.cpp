// The vision-language runtime at the captioner's default model's published
// configuration (SmolVLM2 500M: vision 12 layers, hidden 768, 12 heads, MLP
// 3072, patch 16 on 512-pixel tiles; connector scale 4, so 64 image tokens;
// decoder 32 layers, hidden 960, 15 heads over 5 key-value heads, MLP 2560,
// vocabulary 49,280) with random float32 weights, written once to a
// temporary model folder (about 2 GB; 1 GB as bfloat16 with the argument
// "bf16") and removed at exit.
//
// Prints, for 1 and 4 threads: the vision encoder's time and GFLOP/s, the
// prefill's time and tokens/s, the time of one decoding step, each with the
// share that the products of its weight matrices alone take (the same
// matrices multiplied on their own, as the part splits them over the
// threads), and one caption of 80 new tokens in seconds, captions/s and
// processor seconds; and the resident memory after load and at its peak.
// The figures are only as steady as the machine is quiet.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "Platform/Tensor/TensorOps.hpp"
#include "Platform/VisionLanguage/VisionLanguageKernels.hpp"
#include "Platform/VisionLanguage/VisionLanguageModel.hpp"
#include "Platform/VisionLanguage/VisionLanguageWeights.hpp"
#include "QuarnML/TransformersLoader.hpp"

namespace {

using namespace quarn;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kVisionHidden = 768, kVisionLayers = 12, kVisionHeads = 12, kVisionMlp = 3072, kPatch = 16, kImage = 512,
                      kScale = 4, kTextHidden = 960, kTextLayers = 32, kHeads = 15, kKeyValueHeads = 5, kHeadSize = 64,
                      kTextMlp = 2560, kVocabulary = 49280, kCaptionTokens = 80;
// Both divisions must come out whole: 512 / 16 gives 32 patches a side, so 1,024 patches, and
// 1,024 / (4 * 4) gives 64 image tokens. A new tile or patch size has to keep that true, because
// the position table and the processor configuration are written from these two values.
constexpr std::size_t kPatches = (kImage / kPatch) * (kImage / kPatch), kImageTokens = kPatches / (kScale * kScale);
// The order counts, because writeFolder numbers these by position: index 0 becomes the end token
// of generation_config.json and index 4 the image token of config.json. Insert or reorder entries
// only together with those two uses.
const std::vector<std::string> kSpecial{"<|endoftext|>", "<|im_start|>", "<fake_token_around_image>", "<global-img>", "<image>",
                                        "<end_of_utterance>"};

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Finds the first line of the process status that starts with `field` and parses the number after
// it, or returns -1 when no line matches. The field must include its colon, as in "VmRSS:", since
// std::stol skips the blanks that follow but throws on any other text; it stops by itself at the
// trailing " kB".
long statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

std::vector<std::pair<std::string, std::vector<std::size_t>>> tensorShapes() {
    std::vector<std::pair<std::string, std::vector<std::size_t>>> shapes;
    const std::string v = "model.vision_model.", t = "model.text_model.";
    // kv is 5 * 64 = 320, a third of the 960 query outputs: each key-value head serves three query
    // heads.
    const std::size_t vh = kVisionHidden, th = kTextHidden, kv = kKeyValueHeads * kHeadSize;
    shapes.push_back({v + "embeddings.patch_embedding.weight", {vh, 3, kPatch, kPatch}});
    shapes.push_back({v + "embeddings.patch_embedding.bias", {vh}});
    shapes.push_back({v + "embeddings.position_embedding.weight", {kPatches, vh}});
    for (std::size_t n = 0; n < kVisionLayers; ++n) {
        const std::string p = v + "encoder.layers." + std::to_string(n) + ".";
        for (const char* norm : {"layer_norm1", "layer_norm2"}) {
            shapes.push_back({p + norm + ".weight", {vh}});
            shapes.push_back({p + norm + ".bias", {vh}});
        }
        for (const char* proj : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
            shapes.push_back({p + "self_attn." + proj + ".weight", {vh, vh}});
            shapes.push_back({p + "self_attn." + proj + ".bias", {vh}});
        }
        shapes.push_back({p + "mlp.fc1.weight", {kVisionMlp, vh}});
        shapes.push_back({p + "mlp.fc1.bias", {kVisionMlp}});
        shapes.push_back({p + "mlp.fc2.weight", {vh, kVisionMlp}});
        shapes.push_back({p + "mlp.fc2.bias", {vh}});
    }
    shapes.push_back({v + "post_layernorm.weight", {vh}});
    shapes.push_back({v + "post_layernorm.bias", {vh}});
    // One image token is made from a 4 by 4 block of patches, so the projection takes 768 * 16 =
    // 12,288 inputs and gives one decoder-wide row.
    shapes.push_back({"model.connector.modality_projection.proj.weight", {th, vh * kScale * kScale}});
    shapes.push_back({t + "embed_tokens.weight", {kVocabulary, th}});
    for (std::size_t n = 0; n < kTextLayers; ++n) {
        const std::string p = t + "layers." + std::to_string(n) + ".";
        shapes.push_back({p + "input_layernorm.weight", {th}});
        shapes.push_back({p + "self_attn.q_proj.weight", {kHeads * kHeadSize, th}});
        shapes.push_back({p + "self_attn.k_proj.weight", {kv, th}});
        shapes.push_back({p + "self_attn.v_proj.weight", {kv, th}});
        shapes.push_back({p + "self_attn.o_proj.weight", {th, kHeads * kHeadSize}});
        shapes.push_back({p + "post_attention_layernorm.weight", {th}});
        shapes.push_back({p + "mlp.gate_proj.weight", {kTextMlp, th}});
        shapes.push_back({p + "mlp.up_proj.weight", {kTextMlp, th}});
        shapes.push_back({p + "mlp.down_proj.weight", {th, kTextMlp}});
    }
    shapes.push_back({t + "norm.weight", {th}});
    // The output head has a matrix of its own beside embed_tokens, in agreement with
    // "tie_word_embeddings": false in config.json.
    shapes.push_back({"lm_head.weight", {kVocabulary, th}});
    return shapes;
}

// Writes the safetensors layout: an 8-byte header length, the JSON header, then the raw tensor
// data. The shapes are walked twice, first to assign offsets and then to produce data, and both
// walks must follow the same order and count the same bytes, or the offsets would point into the
// wrong tensors.
void writeWeights(const fs::path& file, bool bfloat16) {
    // An ordered object keeps the entries in data order, where a plain json object would sort them
    // by name.
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    std::size_t offset = 0;
    const auto shapes = tensorShapes();
    for (const auto& [name, shape] : shapes) {
        std::size_t count = 1;
        for (auto d : shape) count *= d;
        const std::size_t bytes = count * (bfloat16 ? 2 : 4);
        // The offsets count from the end of the header, not from the start of the file, so they
        // can be fixed before the header's length is known.
        header[name] = {{"dtype", bfloat16 ? "BF16" : "F32"}, {"shape", shape}, {"data_offsets", {offset, offset + bytes}}};
        offset += bytes;
    }
    // Spaces at the end are still valid JSON, and they bring the start of the data to a multiple
    // of 8. A header of 1,001 bytes grows to 1,008, and the data then starts at byte 1,016.
    std::string text = header.dump();
    while ((text.size() + 8) % 8 != 0) text += ' ';
    std::ofstream out(file, std::ios::binary);
    // Taken after the padding, because a reader finds the data by adding this length to the first
    // 8 bytes.
    const std::uint64_t length = text.size();
    out.write(reinterpret_cast<const char*>(&length), 8);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // A fixed seed gives the same weights on each run. It must not be zero, as the shifts and
    // exclusive-ors below would then yield zero for ever.
    std::uint64_t state = 88172645463325252ull;
    // Tensors are produced in pieces of 1,048,576 floats (4 MiB), so the largest one, 49,280 by
    // 960 or about 189 MB as float32, never has to be held whole.
    std::vector<float> chunk(1 << 20);
    for (const auto& [name, shape] : shapes) {
        std::size_t count = 1;
        for (auto d : shape) count *= d;
        // Norm weights near 1, everything else small: activations stay finite.
        const bool norm = name.find("norm") != std::string::npos;
        for (std::size_t done = 0; done < count; done += chunk.size()) {
            // The last piece of a tensor is usually shorter than the chunk, and small tensors fill
            // only a part of it; only n values are made and written.
            const std::size_t n = std::min(chunk.size(), count - done);
            for (std::size_t i = 0; i < n; ++i) {
                state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                // The top 24 bits of the state fit a float exactly, and dividing by 2^24 and
                // subtracting 0.5 gives a value from -0.5 up to but not including 0.5. Tensors
                // with "norm" in their name, biases included, thus get 0.95 to 1.05, the others
                // -0.03 to 0.03.
                const float unit = static_cast<float>(state >> 40) / 16777216.0f - 0.5f;
                chunk[i] = norm ? 1.0f + 0.1f * unit : 0.06f * unit;
            }
            if (bfloat16) {
                std::vector<std::uint16_t> halves(n);
                // A bfloat16 is the upper half of a float32, so the shift converts by cutting off
                // the low mantissa bits without rounding: 1.0f is 0x3F800000 and becomes 0x3F80.
                for (std::size_t i = 0; i < n; ++i) halves[i] = static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(chunk[i]) >> 16);
                out.write(reinterpret_cast<const char*>(halves.data()), static_cast<std::streamsize>(n * 2));
            } else {
                out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n * 4));
            }
        }
    }
}

void writeFolder(const fs::path& folder, bool bfloat16) {
    fs::create_directories(folder);
    nlohmann::json vocab = nlohmann::json::object();
    // The 256 byte stand-ins first, fillers after, the special tokens last.
    for (unsigned b = 0; b < 256; ++b) {
        // The byte-level alphabet of GPT-2: printable bytes stand for themselves, and the other 68
        // are moved, in order, to the code points from 0x100 on.
        const bool printable = (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE;
        // Bytes 0x00 to 0x20 take the offsets 0 to 32, 0x7F to 0xA0 take 33 to 66, and the one
        // left over, 0xAD, takes 67. A space (0x20) thus becomes 0x120.
        const unsigned code = printable ? b : 0x100 + (b <= 0x20 ? b : b <= 0xA0 ? b - 0x7F + 33 : 67);
        // The highest code is 0x143, below 0x800, so two UTF-8 bytes are enough. For 0x120 they
        // are 0xC4 and 0xA0.
        std::string utf8 = code < 0x80 ? std::string(1, static_cast<char>(code))
                                       : std::string{static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
        vocab[utf8] = b;
    }
    // 49,280 - 6 = 49,274, so the fillers run from 256 to 49,273 and the special tokens end at
    // 49,279. The ids leave no gap, and each row of the embedding matrix has a token.
    const std::size_t firstSpecial = kVocabulary - kSpecial.size();
    for (std::size_t id = 256; id < firstSpecial; ++id) vocab["filler" + std::to_string(id)] = id;
    nlohmann::json added = nlohmann::json::array();
    for (std::size_t i = 0; i < kSpecial.size(); ++i) {
        vocab[kSpecial[i]] = firstSpecial + i;
        added.push_back({{"id", firstSpecial + i}, {"content", kSpecial[i]}, {"special", true}});
    }
    // With an empty merge list BPE never joins anything, so ordinary text becomes one token per
    // byte. Prompts are therefore longer here than with a trained vocabulary, which shows in the
    // prefill's token count.
    const nlohmann::json tokenizer{
        {"added_tokens", added},
        {"normalizer", nullptr},
        {"pre_tokenizer", {{"type", "Sequence"}, {"pretokenizers", {{{"type", "Digits"}, {"individual_digits", true}}, {{"type", "ByteLevel"}, {"add_prefix_space", false}}}}}},
        {"post_processor", nullptr},
        {"decoder", {{"type", "ByteLevel"}}},
        {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}}};
    std::ofstream(folder / "tokenizer.json") << tokenizer.dump();
    std::ofstream(folder / "tokenizer_config.json") << R"({"tokenizer_class": "GPT2Tokenizer", "eos_token": "<end_of_utterance>"})";
    // Position of "<image>" in kSpecial, giving id 49,278.
    const std::size_t imageToken = firstSpecial + 4;
    const nlohmann::json config{
        {"model_type", "smolvlm"},
        {"image_token_id", imageToken},
        {"scale_factor", kScale},
        {"tie_word_embeddings", false},
        {"vision_config", {{"hidden_size", kVisionHidden}, {"num_hidden_layers", kVisionLayers}, {"num_attention_heads", kVisionHeads},
                           {"intermediate_size", kVisionMlp}, {"patch_size", kPatch}, {"image_size", kImage},
                           {"hidden_act", "gelu_pytorch_tanh"}, {"layer_norm_eps", 1e-6}, {"model_type", "smolvlm_vision"}}},
        {"text_config", {{"model_type", "llama"}, {"hidden_size", kTextHidden}, {"num_hidden_layers", kTextLayers},
                         {"num_attention_heads", kHeads}, {"num_key_value_heads", kKeyValueHeads}, {"head_dim", kHeadSize},
                         {"intermediate_size", kTextMlp}, {"vocab_size", kVocabulary}, {"rms_norm_eps", 1e-5},
                         {"rope_theta", 100000}, {"max_position_embeddings", 8192}, {"hidden_act", "silu"}}}};
    std::ofstream(folder / "config.json") << config.dump();
    // Rescaling by 1/255 and then normalizing with mean 0.5 and deviation 0.5 maps byte 0 to -1
    // and byte 255 to 1.
    std::ofstream(folder / "preprocessor_config.json")
        << nlohmann::json{{"resample", 1}, {"rescale_factor", 1.0 / 255}, {"image_mean", {0.5, 0.5, 0.5}}, {"image_std", {0.5, 0.5, 0.5}},
                          {"max_image_size", {{"longest_edge", kImage}}}}.dump();
    std::ofstream(folder / "processor_config.json") << nlohmann::json{{"image_seq_len", kImageTokens}}.dump();
    std::ofstream(folder / "generation_config.json") << nlohmann::json{{"eos_token_id", {firstSpecial}}}.dump();
    std::ofstream(folder / "chat_template.json")
        << nlohmann::json{{"chat_template", "<|im_start|>{% for message in messages %}{{message['role'] | capitalize}}{% if "
                                            "message['content'][0]['type'] == 'image' %}{{':'}}{% else %}{{': '}}{% endif %}"
                                            "{{ '<image>' }}<end_of_utterance>\n{% endfor %}{{ 'Assistant:' }}"}}.dump();
    writeWeights(folder / "model.safetensors", bfloat16);
}

// The weight matrices of one part, loaded as the model loads them, and the
// time their products take for `rows` rows (each matrix once, as one layer
// runs it, split over the threads as the model splits it): the share of the
// part's time that goes to multiplying by its weights.
struct Products {
    std::vector<WeightMatrix> matrices;

    void add(const VisionLanguageWeights& weights, VisionLanguageWeights::Part part, const std::string& name, std::size_t rows,
             std::size_t cols) {
        matrices.push_back(weights.matrix(part, name, rows, cols));
    }

    // Returns the mean seconds of one pass over the matrices; `repeats` must be at least 1. Both
    // buffers are sized once for the widest matrix and allocated before the clock starts, so the
    // time holds only the products. For the encoder's 1,024 rows the widest side is 3,072.
    double seconds(std::size_t rows, std::size_t repeats) const {
        std::size_t widest = 0;
        for (const auto& m : matrices) widest = std::max({widest, m.rows(), m.cols()});
        const std::vector<float> x(rows * widest, 0.01f);
        std::vector<float> out(rows * widest);
        const auto start = Clock::now();
        for (std::size_t r = 0; r < repeats; ++r)
            for (const auto& m : matrices) VisionLanguageKernels::project(x.data(), rows, m.cols(), m, nullptr, out.data(), m.rows());
        // The leading :: is needed because this member has the same name as the free function and
        // hides it.
        return ::seconds(start) / static_cast<double>(repeats);
    }
};

// Collects six matrices for each of the 12 layers, 72 in all. The names lack the
// "model.vision_model." prefix of tensorShapes because the part argument selects it. The patch
// embedding is left out, so its time counts in the encoder's total but not in the product share.
Products visionProducts(const VisionLanguageWeights& weights) {
    Products products;
    const std::size_t h = kVisionHidden;
    for (std::size_t n = 0; n < kVisionLayers; ++n) {
        const std::string p = "encoder.layers." + std::to_string(n) + ".";
        for (const char* proj : {"q_proj", "k_proj", "v_proj", "out_proj"})
            products.add(weights, VisionLanguageWeights::Part::Vision, p + "self_attn." + proj + ".weight", h, h);
        products.add(weights, VisionLanguageWeights::Part::Vision, p + "mlp.fc1.weight", kVisionMlp, h);
        products.add(weights, VisionLanguageWeights::Part::Vision, p + "mlp.fc2.weight", h, kVisionMlp);
    }
    return products;
}

// Seven matrices for each of the 32 layers plus the output head, 225 in all. The token embedding
// is not among them, as measureParts embeds the prompt before it starts the prefill clock.
Products decoderProducts(const VisionLanguageWeights& weights) {
    Products products;
    const std::size_t h = kTextHidden, q = kHeads * kHeadSize, kv = kKeyValueHeads * kHeadSize;
    const auto text = VisionLanguageWeights::Part::Text;
    for (std::size_t n = 0; n < kTextLayers; ++n) {
        const std::string p = "layers." + std::to_string(n) + ".";
        products.add(weights, text, p + "self_attn.q_proj.weight", q, h);
        products.add(weights, text, p + "self_attn.k_proj.weight", kv, h);
        products.add(weights, text, p + "self_attn.v_proj.weight", kv, h);
        products.add(weights, text, p + "self_attn.o_proj.weight", h, q);
        products.add(weights, text, p + "mlp.gate_proj.weight", kTextMlp, h);
        products.add(weights, text, p + "mlp.up_proj.weight", kTextMlp, h);
        products.add(weights, text, p + "mlp.down_proj.weight", h, kTextMlp);
    }
    // With 49,280 outputs the head is the widest matrix here, so it sets the buffer size in
    // Products::seconds.
    products.matrices.push_back(*weights.head(kVocabulary, h));
    return products;
}

// Counts two operations per multiply-add. A layer has four square projections (4.8e9), two MLP
// matrices (9.7e9) and the two attention products, scores and weighted sum, that grow with the
// square of the patch count (3.2e9). Twelve layers and the patch embedding come to about 214e9.
// Norms, softmax and activations are not counted, so the printed rate leaves their work out.
double visionFlops() {
    const double n = kPatches, h = kVisionHidden;
    const double perLayer = 4 * 2 * n * h * h + 2 * 2 * n * h * kVisionMlp + 2 * 2 * n * n * h;
    return 2 * n * (kPatch * kPatch * 3) * h + kVisionLayers * perLayer;
}

// Noise from a fixed seed, so each caption gets the same pixels. Every fourth byte is alpha and
// stays at 255, which keeps the picture opaque.
Bitmap picture() {
    Bitmap bitmap(640, 480);
    std::mt19937 rng(1);
    for (std::size_t i = 0; i < bitmap.rgba.size(); ++i) bitmap.rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(rng());
    return bitmap;
}

// The processor time of every thread of the process so far: on a loaded
// machine, where the wall time counts the waits for a processor, this is
// what one thread's work would take on an idle one.
double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto toSeconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

struct Caption {
    double seconds = 0, processorSeconds = 0;
    std::size_t tokens = 0;
};

// Sets the thread count before the clocks start, then measures one whole generation in wall and
// processor time. The token count is read from the result, as kCaptionTokens is passed only as a
// maximum.
Caption caption(int threads, VisionLanguageModel& model) {
    TensorOps::setComputeThreads(threads);
    const auto start = Clock::now();
    const double processorStart = processorSeconds();
    // The picture is made inside the timed span, so its small cost is part of the caption's time.
    const auto tokens = model.generate(picture(), "Describe this image in one sentence.", {.maxTokens = kCaptionTokens}).size();
    return {seconds(start), processorSeconds() - processorStart, tokens};
}

// Linux gives ru_maxrss in kilobytes. It is a high-water mark that does not fall when memory is
// freed, so main has to read it before measureParts loads further weights.
long peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The parts one by one (a second set of the same weights, loaded as the
// model loads them), each beside the products of its weight matrices alone.
void measureParts(int threads, const fs::path& folder, VisionLanguageModel& model) {
    TensorOps::setComputeThreads(threads);
    const auto configuration = VisionLanguageConfiguration::read(folder);
    const auto weights = VisionLanguageWeights::open(folder);
    const auto vision = VisionEncoder::load(configuration.vision, weights);
    const auto decoder = TextDecoder::load(configuration.text, weights);
    const std::vector<float> tile(kImage * kImage * 3, 0.1f);
    // The clock starts only after the loading and the allocation of the tile, so neither counts as
    // encoder time.
    auto start = Clock::now();
    (void)vision.forward(tile);
    const double visionSeconds = seconds(start);
    const double visionProductSeconds = visionProducts(weights).seconds(kPatches, 1);

    const auto prompt = model.promptIds("Describe this image in one sentence, naming the main objects and what they are doing.");
    std::vector<float> embedded(prompt.size() * kTextHidden);
    // Embedding the prompt happens before the clock is reset; the prefill figure covers only the
    // decoder's run.
    decoder.embed(prompt, embedded.data());
    constexpr int kSteps = 32;
    // The session is made for the prompt and the 32 steps that follow it; raising kSteps raises
    // this size with it.
    auto session = decoder.makeSession(prompt.size() + kSteps, 512);
    start = Clock::now();
    (void)decoder.run(embedded.data(), prompt.size(), session);
    const double prefillSeconds = seconds(start);
    start = Clock::now();
    // Steps continue the session that the prefill has filled, so they must come after it. The ids
    // 100 to 131 are fixed instead of taken from the output, which keeps choosing a token out of
    // the measured time.
    for (int i = 0; i < kSteps; ++i) (void)decoder.step(100 + i, session);
    const double stepSeconds = seconds(start) / kSteps;
    const Products text = decoderProducts(weights);
    // The row counts mirror the two phases: the whole prompt at once for the prefill, a single row
    // for a decoding step. The single row is repeated 8 times because one pass is short.
    const double prefillProductSeconds = text.seconds(prompt.size(), 1), stepProductSeconds = text.seconds(1, 8);
    const Caption whole = caption(threads, model);
    std::printf("%d thread(s): vision encoder %.2f s (%.1f GFLOP/s; weight products %.0f%%); prefill of %zu tokens %.2f s "
                "(%.0f tokens/s; weight products %.0f%%); decode %.1f ms/token (%.1f tokens/s; weight products %.0f%%); "
                "caption of %zu new tokens %.2f s (%.3f captions/s; %.2f s of processor time)\n",
                threads, visionSeconds, visionFlops() / visionSeconds / 1e9, 100 * visionProductSeconds / visionSeconds, prompt.size(),
                prefillSeconds, static_cast<double>(prompt.size()) / prefillSeconds, 100 * prefillProductSeconds / prefillSeconds,
                1e3 * stepSeconds, 1 / stepSeconds, 100 * stepProductSeconds / stepSeconds, whole.tokens, whole.seconds,
                1 / whole.seconds, whole.processorSeconds);
    std::fflush(stdout);
}

}  // namespace

// With the argument "bf16" the weights are stored as bfloat16, as the
// default model's repository stores them, and converted at load.
int main(int argc, char** argv) {
    const bool bfloat16 = argc > 1 && std::string(argv[1]) == "bf16";
    // The process id keeps two benchmarks running at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("quarn-vlm-bench-" + std::to_string(::getpid()));
    std::printf("writing the random model to %s ...\n", folder.c_str());
    std::fflush(stdout);
    writeFolder(folder, bfloat16);
    // Declared before the loader and the model, so it is destroyed after them, and the folder goes
    // only once the model that was loaded from it is gone.
    struct Remove {
        fs::path path;
        ~Remove() { fs::remove_all(path); }
    } remove{folder};
    TransformersLoader loader;
    const auto start = Clock::now();
    const auto model = VisionLanguageModel::load(folder, loader);
    std::printf("load %.2f s; resident memory after load %.0f MB (weights file %.0f MB, %s)\n", seconds(start),
                statusKilobytes("VmRSS:") / 1024.0, static_cast<double>(fs::file_size(folder / "model.safetensors")) / 1e6,
                bfloat16 ? "bfloat16, kept as bfloat16" : "float32, mapped");
    const Caption first = caption(4, *model);
    // The model alone so far: the parts below load further copies of the weights.
    std::printf("first caption (4 threads, cold weights) %.2f s, %zu tokens; peak resident memory %ld MB (getrusage)\n",
                first.seconds, first.tokens, peakResidentMegabytes());
    std::fflush(stdout);
    // Each call loads its own encoder and decoder and frees them on return, so the two thread
    // counts start alike.
    for (int threads : {1, 4}) measureParts(threads, folder, *model);
    return 0;
}
