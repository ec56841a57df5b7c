/*
 * Builds a toy vision-language model from seeded random numbers, writes it as a model folder and
 * computes with plain loops the outputs such a model should give. The weights map is what ties the
 * methods together: random fills it, files serialises it, stored returns a rounded copy, and the
 * two reference methods look tensors up in it by their original names. A reference run has two
 * stages: referenceImageTokens turns a tile into embeddings, and referenceLogits puts them in
 * place of the image ids and runs the decoder. The helpers take matrices with one row per position
 * and accumulate in double, although the weights are float.
 */
#include "support/TinyVisionLanguage.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>

#include "support/TempDir.hpp"

namespace quarn::test {
namespace {

using Matrix = std::vector<std::vector<double>>;
using TVL = TinyVisionLanguage;

// A name that is not in the map throws from at. The reference points into the model, so it is
// valid only while that model and its tensor live.
const std::vector<float>& values(const TVL& model, const std::string& name) { return model.weights.at(name).values; }

// x * W^T (+ b), W stored (out x in) row-major.
Matrix dense(const Matrix& x, const std::vector<float>& w, std::size_t out, const std::vector<float>* b = nullptr) {
    // The input width follows from the weight's size, so w must hold a whole number of rows of
    // that width. The connector's 4096 values with out = 32 give in = 128, which must match the
    // row length of x.
    const std::size_t in = w.size() / out;
    Matrix y(x.size(), std::vector<double>(out));
    for (std::size_t r = 0; r < x.size(); ++r)
        for (std::size_t o = 0; o < out; ++o) {
            // Without a bias the sum starts at zero; the connector and the decoder's projections
            // are called that way.
            double sum = b ? (*b)[o] : 0.0;
            for (std::size_t i = 0; i < in; ++i) sum += x[r][i] * w[o * in + i];
            y[r][o] = sum;
        }
    return y;
}

// Takes x by value, so a caller can keep the unnormalised matrix for its residual sum. The
// variance divides by the row length, not by one less, and eps sits inside the root, so a constant
// row gives beta instead of a division by zero.
Matrix layerNormed(Matrix x, const std::vector<float>& gamma, const std::vector<float>& beta, double eps) {
    for (auto& row : x) {
        double mean = 0, variance = 0;
        for (double v : row) mean += v / static_cast<double>(row.size());
        for (double v : row) variance += (v - mean) * (v - mean) / static_cast<double>(row.size());
        for (std::size_t c = 0; c < row.size(); ++c) row[c] = (row[c] - mean) / std::sqrt(variance + eps) * gamma[c] + beta[c];
    }
    return x;
}

// Unlike layerNormed this subtracts no mean and adds no offset, so an all-zero row stays zero; eps
// keeps the divisor above zero.
Matrix rmsNorm(Matrix x, const std::vector<float>& weight, double eps) {
    for (auto& row : x) {
        double squares = 0;
        for (double v : row) squares += v * v / static_cast<double>(row.size());
        for (std::size_t c = 0; c < row.size(); ++c) row[c] = row[c] / std::sqrt(squares + eps) * weight[c];
    }
    return x;
}

// The loops follow the shape of a, so b must be at least as large in both directions.
void addResidual(Matrix& a, const Matrix& b) {
    for (std::size_t r = 0; r < a.size(); ++r)
        for (std::size_t c = 0; c < a[r].size(); ++c) a[r][c] += b[r][c];
}

// Softmax attention of every query head over the keys of its key-value head
// (query head h reads key-value head h / (heads / kvHeads)).
Matrix attention(const Matrix& q, const Matrix& k, const Matrix& v, std::size_t heads, std::size_t kvHeads, std::size_t d,
                 bool causal) {
    const std::size_t n = q.size();
    // Heads lie side by side in a row: head h owns columns h * d up to h * d + d - 1, in the
    // output as in q. Keys and values use the same layout with kvHeads heads.
    Matrix out(n, std::vector<double>(heads * d, 0.0));
    for (std::size_t h = 0; h < heads; ++h) {
        // With 4 query heads over 2 key-value heads the divisor is 2, so heads 0 and 1 read head
        // 0, and heads 2 and 3 read head 1. Equal counts pair each head with its own. heads must
        // be a multiple of kvHeads, and at least as large, or the divisor is zero.
        const std::size_t kvh = h / (heads / kvHeads);
        for (std::size_t i = 0; i < n; ++i) {
            // A causal position i sees positions 0 to i, itself included, so the first position
            // gives itself the whole weight.
            const std::size_t visible = causal ? i + 1 : n;
            std::vector<double> scores(visible);
            double top = -1e300, sum = 0;
            for (std::size_t j = 0; j < visible; ++j) {
                double dot = 0;
                for (std::size_t c = 0; c < d; ++c) dot += q[i][h * d + c] * k[j][kvh * d + c];
                scores[j] = dot / std::sqrt(static_cast<double>(d));
                top = std::max(top, scores[j]);
            }
            // Taking the top score off first makes the largest exponent 0: exp cannot overflow and
            // the sum is at least 1, while the ratios stay the same. The assignment also replaces
            // each score by its unnormalised weight for the loop below.
            for (double& s : scores) sum += (s = std::exp(s - top));
            for (std::size_t j = 0; j < visible; ++j)
                for (std::size_t c = 0; c < d; ++c) out[i][h * d + c] += scores[j] / sum * v[j][kvh * d + c];
        }
    }
    return out;
}

// Llama's rotary embedding: rotate_half pairing i with i + d/2 in each head.
void rotary(Matrix& x, std::size_t heads, std::size_t d) {
    for (std::size_t pos = 0; pos < x.size(); ++pos)
        for (std::size_t h = 0; h < heads; ++h)
            for (std::size_t i = 0; i < d / 2; ++i) {
                // The row number is the position, so row 0 is left unrotated. For d = 8 the four
                // pairs use exponents 0, 0.25, 0.5 and 0.75, which with a theta of 10000 divide
                // the position by 1, 10, 100 and 1000.
                const double angle = static_cast<double>(pos) / std::pow(TVL::kRopeTheta, 2.0 * static_cast<double>(i) / static_cast<double>(d));
                double& a = x[pos][h * d + i];
                double& b = x[pos][h * d + i + d / 2];
                // Both results are computed before either is stored, because a and b refer into x:
                // storing a first would feed the rotated value into b.
                const double ra = a * std::cos(angle) - b * std::sin(angle), rb = b * std::cos(angle) + a * std::sin(angle);
                a = ra, b = rb;
            }
}

// torch's permute(0, 2, 1, 3) on a (1, A, B, C) tensor, materialised.
std::vector<double> swapAxes(const std::vector<double>& x, std::size_t a, std::size_t b, std::size_t c) {
    // Blocks of c values move whole from place (i, j) to place (j, i). With a = 4 and b = 2, block
    // (1, 0) moves from index 2 to index 1. x must hold exactly a * b * c values.
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < a; ++i)
        for (std::size_t j = 0; j < b; ++j)
            for (std::size_t k = 0; k < c; ++k) out[(j * a + i) * c + k] = x[(i * b + j) * c + k];
    return out;
}

float fromHalf(std::uint16_t h) {
    const int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    // For finite halves: an exponent field of 0 means no implicit leading one, so the mantissa
    // counts steps of 2^-24. Otherwise the bias is 15: 0x3C00 has exponent 15 and mantissa 0 and
    // gives 1.0.
    const double magnitude = exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1.0 + mantissa / 1024.0, exponent - 15);
    return static_cast<float>((h & 0x8000) ? -magnitude : magnitude);
}

float fromBFloat16(std::uint16_t b) {
    // A bfloat16 is the upper half of a float, so shifting it back over zero bits is exact: 0x3F80
    // becomes 0x3F800000, which is 1.0.
    const std::uint32_t bits = std::uint32_t(b) << 16;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

}  // namespace

// Every tensor draws from one generator, so the order of the add calls is part of what a seed
// means: inserting, resizing or moving one changes all weights drawn after it. lm_head is drawn
// last, so a tied and an untied model of the same seed agree in all their other weights.
TinyVisionLanguage TinyVisionLanguage::random(unsigned seed, bool tied) {
    TinyVisionLanguage model;
    model.tied = tied;
    // Order matters: a merge can only use pieces that exist already, so "th" comes before "the",
    // and "the" before " the".
    model.tokenizer.merges = {{"a", "n"}, {" ", "a"}, {"t", "h"}, {"th", "e"}, {" ", "the"}, {"i", "n"}, {"e", "r"}, {"o", "n"}};
    model.tokenizer.specialTokens = {"<|endoftext|>", "<|im_start|>", "<end_of_utterance>", "<fake_token_around_image>",
                                     "<global-img>", "<image>"};
    // One id for each byte value, merge and special token: 256 + 8 + 6 = 270.
    model.vocabularySize = 256 + model.tokenizer.merges.size() + model.tokenizer.specialTokens.size();
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0.0f, 0.3f);
    auto add = [&](const std::string& name, std::vector<std::size_t> shape, float base = 0.0f, float spread = 1.0f) {
        // The count must be taken before the shape is moved into the tensor.
        std::size_t count = 1;
        for (auto d : shape) count *= d;
        TensorData tensor{std::move(shape), std::vector<float>(count)};
        // spread multiplies the generator's deviation of 0.3: norm weights scatter around 1 by
        // 0.09, embeddings around 0 by 0.6, and the rest around 0 by 0.3.
        for (float& v : tensor.values) v = base + spread * normal(rng);
        model.weights[name] = std::move(tensor);
    };
    // Keys and values are 2 * 8 = 16 wide, half the 32 of the queries, since two query heads share
    // each key-value head.
    const std::size_t vh = kVisionHidden, th = kTextHidden, kv = kKeyValueHeads * kHeadSize;
    const std::string v = "model.vision_model.";
    add(v + "embeddings.patch_embedding.weight", {vh, 3, kPatch, kPatch});
    add(v + "embeddings.patch_embedding.bias", {vh});
    add(v + "embeddings.position_embedding.weight", {(kImage / kPatch) * (kImage / kPatch), vh});
    for (std::size_t n = 0; n < kVisionLayers; ++n) {
        const std::string p = v + "encoder.layers." + std::to_string(n) + ".";
        for (const char* norm : {"layer_norm1", "layer_norm2"}) {
            add(p + norm + ".weight", {vh}, 1.0f, 0.3f);
            add(p + norm + ".bias", {vh});
        }
        for (const char* proj : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
            add(p + "self_attn." + proj + ".weight", {vh, vh});
            add(p + "self_attn." + proj + ".bias", {vh});
        }
        add(p + "mlp.fc1.weight", {kVisionMlp, vh});
        add(p + "mlp.fc1.bias", {kVisionMlp});
        add(p + "mlp.fc2.weight", {vh, kVisionMlp});
        add(p + "mlp.fc2.bias", {vh});
    }
    add(v + "post_layernorm.weight", {vh}, 1.0f, 0.3f);
    add(v + "post_layernorm.bias", {vh});
    // The input is 32 * 2 * 2 = 128 wide because the pixel shuffle joins the features of a 2 x 2
    // square of patches into one row.
    add("model.connector.modality_projection.proj.weight", {th, vh * kScale * kScale});
    const std::string t = "model.text_model.";
    add(t + "embed_tokens.weight", {model.vocabularySize, th}, 0.0f, 2.0f);
    for (std::size_t n = 0; n < kTextLayers; ++n) {
        const std::string p = t + "layers." + std::to_string(n) + ".";
        add(p + "input_layernorm.weight", {th}, 1.0f, 0.3f);
        add(p + "self_attn.q_proj.weight", {kHeads * kHeadSize, th});
        add(p + "self_attn.k_proj.weight", {kv, th});
        add(p + "self_attn.v_proj.weight", {kv, th});
        add(p + "self_attn.o_proj.weight", {th, kHeads * kHeadSize});
        add(p + "post_attention_layernorm.weight", {th}, 1.0f, 0.3f);
        add(p + "mlp.gate_proj.weight", {kTextMlp, th});
        add(p + "mlp.up_proj.weight", {kTextMlp, th});
        add(p + "mlp.down_proj.weight", {th, kTextMlp});
    }
    add(t + "norm.weight", {th}, 1.0f, 0.3f);
    // A tied model has no lm_head tensor at all; referenceLogits then reads the embedding table,
    // and config.json says so through tie_word_embeddings.
    if (!tied) add("lm_head.weight", {model.vocabularySize, th}, 0.0f, 2.0f);
    return model;
}

RepositoryFiles TinyVisionLanguage::files(StoredType type, bool converted) const {
    std::map<std::string, TensorData> stored;
    for (const auto& [name, tensor] : weights) {
        if (!converted) {
            stored[name] = tensor;
            continue;
        }
        std::string renamed = name;
        // The prefixes are tested against the original name, not the renamed one, so one
        // replacement cannot trigger another. For example model.text_model.norm.weight becomes
        // language_model.norm.weight.
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"model.vision_model.", "vision_model."},
                                       {"model.connector.", "connector."},
                                       {"model.text_model.", "language_model."},
                                       {"lm_head.", "language_model.lm_head."}})
            if (name.rfind(from, 0) == 0) renamed = to + name.substr(from.size());
        TensorData copy = tensor;
        if (name.ends_with("patch_embedding.weight")) {  // (out, c, y, x) -> (out, y, x, c)
            const std::size_t out = tensor.shape[0], c = tensor.shape[1], p = tensor.shape[2];
            copy.shape = {out, p, p, c};
            // i runs over y and x together, as both layouts keep these in the same order; only the
            // channel moves from outside them to inside. For o = 0, ch = 1, i = 0 and p = 4, value
            // 16 goes to place 1.
            for (std::size_t o = 0; o < out; ++o)
                for (std::size_t ch = 0; ch < c; ++ch)
                    for (std::size_t i = 0; i < p * p; ++i) copy.values[(o * p * p + i) * c + ch] = tensor.values[(o * c + ch) * p * p + i];
        }
        stored[renamed] = std::move(copy);
    }
    // The writer works on a path, so the bytes go through a scratch file and are read back in
    // binary mode, which keeps them unchanged.
    TempDir scratch;
    writeSafeTensors(scratch.path() / "model.safetensors", stored, type);
    RepositoryFiles files;
    {
        std::ifstream in(scratch.path() / "model.safetensors", std::ios::binary);
        files["model.safetensors"].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The sizes come from the same constants that shape the weights and drive the reference
    // methods, so changing a constant changes all three together. The ordered type keeps the keys
    // in the order written here.
    const nlohmann::ordered_json config{
        {"architectures", {"Idefics3ForConditionalGeneration"}},
        {"model_type", "idefics3"},
        {"image_token_id", imageTokenId()},
        {"scale_factor", kScale},
        {"tie_word_embeddings", tied},
        {"vision_config",
         {{"model_type", "idefics3_vision"}, {"hidden_size", kVisionHidden}, {"num_hidden_layers", kVisionLayers},
          {"num_attention_heads", kVisionHeads}, {"intermediate_size", kVisionMlp}, {"patch_size", kPatch},
          {"image_size", kImage}, {"num_channels", 3}, {"layer_norm_eps", kVisionEps}, {"hidden_act", exactGelu ? "gelu" : "gelu_pytorch_tanh"}}},
        {"text_config",
         {{"model_type", "llama"}, {"hidden_size", kTextHidden}, {"num_hidden_layers", kTextLayers},
          {"num_attention_heads", kHeads}, {"num_key_value_heads", kKeyValueHeads}, {"head_dim", kHeadSize},
          {"intermediate_size", kTextMlp}, {"vocab_size", vocabularySize}, {"rms_norm_eps", kRmsEps},
          {"rope_theta", kRopeTheta}, {"rope_scaling", nullptr}, {"hidden_act", "silu"}, {"max_position_embeddings", 512},
          {"tie_word_embeddings", tied}}}};
    files["config.json"] = config.dump(2);
    // Rescaling by 1/255 and then normalising with mean and deviation 0.5 maps a byte of 0 to -1
    // and 255 to 1. The longest edge may reach 64, four tiles of 16.
    files["preprocessor_config.json"] = nlohmann::json{{"image_processor_type", "Idefics3ImageProcessor"},
                                                       {"do_resize", true},
                                                       {"resample", 1},
                                                       {"do_rescale", true},
                                                       {"rescale_factor", 1.0 / 255.0},
                                                       {"do_normalize", true},
                                                       {"image_mean", {0.5, 0.5, 0.5}},
                                                       {"image_std", {0.5, 0.5, 0.5}},
                                                       {"do_image_splitting", true},
                                                       {"max_image_size", {{"longest_edge", kImage}}},
                                                       {"size", {{"longest_edge", 4 * kImage}}}}
                                            .dump(2);
    files["processor_config.json"] = nlohmann::json{{"image_seq_len", imageTokens()}, {"processor_class", "Idefics3Processor"}}.dump();
    // The end token here is <|endoftext|>, while tokenizer_config.json names <end_of_utterance>,
    // so a reader finds a different one in each file.
    files["generation_config.json"] = nlohmann::json{{"bos_token_id", tokenId("<|im_start|>")},
                                                     {"eos_token_id", {tokenId("<|endoftext|>")}}}.dump();
    files["tokenizer.json"] = bpeTokenizerJSON(tokenizer).dump();
    files["tokenizer_config.json"] = nlohmann::json{{"tokenizer_class", "GPT2Tokenizer"},
                                                    {"bos_token", "<|im_start|>"},
                                                    {"eos_token", "<end_of_utterance>"},
                                                    {"pad_token", "<|endoftext|>"}}
                                         .dump();
    // A user turn with an image and then the text Hi renders as
    // <|im_start|>User:<image>Hi<end_of_utterance> and a newline; a turn that opens with text has
    // a space after the colon. <|im_start|> stands once before all messages, not before each.
    files["chat_template.json"] = nlohmann::json{
        {"chat_template",
         "<|im_start|>{% for message in messages %}{{message['role'] | capitalize}}{% if message['content'][0]['type'] == "
         "'image' %}{{':'}}{% else %}{{': '}}{% endif %}{% for line in message['content'] %}{% if line['type'] == 'text' "
         "%}{{line['text']}}{% elif line['type'] == 'image' %}{{ '<image>' }}{% endif %}{% endfor %}<end_of_utterance>\n{% "
         "endfor %}{% if add_generation_prompt %}{{ 'Assistant:' }}{% endif %}"}}.dump();
    return files;
}

TinyVisionLanguage TinyVisionLanguage::stored(StoredType type) const {
    TinyVisionLanguage copy = *this;
    if (type == StoredType::F32) return copy;
    // Works on the copy, so this model keeps its full-precision weights. Reference results to
    // compare with a file written in a narrower type should come from the returned model. Any type
    // other than F32 and F16 is handled as bfloat16.
    for (auto& [name, tensor] : copy.weights)
        for (float& v : tensor.values) v = type == StoredType::F16 ? fromHalf(floatToHalf(v)) : fromBFloat16(floatToBFloat16(v));
    return copy;
}

// The shapes run from 768 tile values to 16 patches x 32, then 4 x 128 after the shuffle and 4 x
// 32 after the projection. No rescaling happens here, so the tile must already hold normalised
// values.
std::vector<std::vector<double>> TinyVisionLanguage::referenceImageTokens(const std::vector<double>& tile) const {
    const std::string v = "model.vision_model.";
    const std::size_t side = kImage / kPatch, vh = kVisionHidden;
    const auto& kernel = values(*this, v + "embeddings.patch_embedding.weight");
    const auto& bias = values(*this, v + "embeddings.patch_embedding.bias");
    const auto& positions = values(*this, v + "embeddings.position_embedding.weight");
    // The convolution with stride = kernel = patch, written out.
    Matrix x(side * side, std::vector<double>(vh));
    for (std::size_t py = 0; py < side; ++py)
        for (std::size_t px = 0; px < side; ++px)
            for (std::size_t o = 0; o < vh; ++o) {
                double sum = bias[o];
                // The kernel is stored channels first and the tile channels last. Patch (py 1, px
                // 2) starts at pixel row 4, column 8, so its first value is tile[(4 * 16 + 8) * 3]
                // = tile[216], and its result goes to row 6 of x.
                for (std::size_t c = 0; c < 3; ++c)
                    for (std::size_t ky = 0; ky < kPatch; ++ky)
                        for (std::size_t kx = 0; kx < kPatch; ++kx)
                            sum += kernel[((o * 3 + c) * kPatch + ky) * kPatch + kx] *
                                   tile[((py * kPatch + ky) * kImage + px * kPatch + kx) * 3 + c];
                x[py * side + px][o] = sum + positions[(py * side + px) * vh + o];
            }
    for (std::size_t n = 0; n < kVisionLayers; ++n) {
        const std::string p = v + "encoder.layers." + std::to_string(n) + ".";
        // Returns a pointer because dense takes its optional bias as one.
        auto w = [&](const std::string& name) { return &values(*this, p + name); };
        const Matrix normed = layerNormed(x, *w("layer_norm1.weight"), *w("layer_norm1.bias"), kVisionEps);
        const Matrix q = dense(normed, *w("self_attn.q_proj.weight"), vh, w("self_attn.q_proj.bias"));
        const Matrix k = dense(normed, *w("self_attn.k_proj.weight"), vh, w("self_attn.k_proj.bias"));
        const Matrix val = dense(normed, *w("self_attn.v_proj.weight"), vh, w("self_attn.v_proj.bias"));
        // Each patch sees all patches, and equal head counts give every query head its own keys
        // and values, 8 wide.
        const Matrix context = attention(q, k, val, kVisionHeads, kVisionHeads, vh / kVisionHeads, false);
        addResidual(x, dense(context, *w("self_attn.out_proj.weight"), vh, w("self_attn.out_proj.bias")));
        // The second norm reads x after the attention residual was added, so these steps cannot be
        // swapped or merged.
        Matrix inner = dense(layerNormed(x, *w("layer_norm2.weight"), *w("layer_norm2.bias"), kVisionEps), *w("mlp.fc1.weight"),
                              kVisionMlp, w("mlp.fc1.bias"));
        for (auto& row : inner)
            for (double& e : row)
                e = exactGelu ? 0.5 * e * (1 + std::erf(e / std::sqrt(2.0)))
                              : 0.5 * e * (1 + std::tanh(std::sqrt(2 / M_PI) * (e + 0.044715 * e * e * e)));
        addResidual(x, dense(inner, *w("mlp.fc2.weight"), vh, w("mlp.fc2.bias")));
    }
    x = layerNormed(x, values(*this, v + "post_layernorm.weight"), values(*this, v + "post_layernorm.bias"), kVisionEps);
    // The connector's pixel shuffle, as its reshapes and permutes read.
    std::vector<double> flat;
    for (const auto& row : x) flat.insert(flat.end(), row.begin(), row.end());
    const std::size_t s = kScale;
    // The first swap treats two horizontal neighbours as one block of 64 values; the second
    // rereads the result so that two vertical neighbours join into 128. Row 0 ends up with patches
    // 0, 1, 4, 5 and row 1 with patches 2, 3, 6, 7.
    flat = swapAxes(flat, side, side / s, vh * s);          // (h, w/s, d*s) -> (w/s, h, d*s)
    flat = swapAxes(flat, side / s, side / s, vh * s * s);  // (w/s, h/s, d*s*s) -> (h/s, w/s, d*s*s)
    const std::size_t width = vh * s * s;
    Matrix shuffled(flat.size() / width);
    for (std::size_t r = 0; r < shuffled.size(); ++r) shuffled[r].assign(flat.begin() + r * width, flat.begin() + (r + 1) * width);
    return dense(shuffled, values(*this, "model.connector.modality_projection.proj.weight"), kTextHidden);
}

std::vector<double> TinyVisionLanguage::referenceLogits(const std::vector<std::int32_t>& ids, const Matrix& imageTokens) const {
    const std::string t = "model.text_model.";
    const auto& table = values(*this, t + "embed_tokens.weight");
    Matrix x;
    std::size_t next = 0;
    for (std::int32_t id : ids) {
        if (id == imageTokenId()) {
            // Image rows are used up in order of appearance: more image ids than rows throws from
            // at, and surplus rows are ignored.
            x.push_back(imageTokens.at(next++));
            continue;
        }
        // Copies the id's row of the table: id 5 takes values 160 to 191. Ids must lie between 0
        // and vocabularySize - 1, as nothing checks them here.
        x.emplace_back(table.begin() + id * kTextHidden, table.begin() + (id + 1) * kTextHidden);
    }
    for (std::size_t n = 0; n < kTextLayers; ++n) {
        const std::string p = t + "layers." + std::to_string(n) + ".";
        auto w = [&](const std::string& name) -> const std::vector<float>& { return values(*this, p + name); };
        const Matrix normed = rmsNorm(x, w("input_layernorm.weight"), kRmsEps);
        Matrix q = dense(normed, w("self_attn.q_proj.weight"), kHeads * kHeadSize);
        Matrix k = dense(normed, w("self_attn.k_proj.weight"), kKeyValueHeads * kHeadSize);
        const Matrix val = dense(normed, w("self_attn.v_proj.weight"), kKeyValueHeads * kHeadSize);
        // Only queries and keys are rotated, after projection and before their dot products;
        // values carry no position. Image tokens count as positions like the text around them.
        rotary(q, kHeads, kHeadSize);
        rotary(k, kKeyValueHeads, kHeadSize);
        addResidual(x, dense(attention(q, k, val, kHeads, kKeyValueHeads, kHeadSize, true), w("self_attn.o_proj.weight"), kTextHidden));
        const Matrix normed2 = rmsNorm(x, w("post_attention_layernorm.weight"), kRmsEps);
        Matrix gate = dense(normed2, w("mlp.gate_proj.weight"), kTextMlp);
        const Matrix up = dense(normed2, w("mlp.up_proj.weight"), kTextMlp);
        // The gate passes through SiLU, g / (1 + e^-g), and then scales the other projection value
        // by value; a gate of 0 shuts its column off.
        for (std::size_t r = 0; r < gate.size(); ++r)
            for (std::size_t c = 0; c < kTextMlp; ++c) gate[r][c] = gate[r][c] / (1 + std::exp(-gate[r][c])) * up[r][c];
        addResidual(x, dense(gate, w("mlp.down_proj.weight"), kTextHidden));
    }
    // Only the last position is normalised and projected, since earlier rows already had their
    // effect through attention. ids must not be empty, or there is no last row.
    const Matrix last = rmsNorm({x.back()}, values(*this, t + "norm.weight"), kRmsEps);
    const auto& head = tied ? table : values(*this, "lm_head.weight");
    return dense(last, head, vocabularySize)[0];
}

}  // namespace quarn::test
