/*
 * Builds a small BERT model as a map from tensor name to values, writes it as a config and a
 * safetensors file, and computes the output those weights should give. forEachTensor is the one
 * list of names and shapes: random() and holes() fill the map from it, and the reference pass
 * looks the same names up again. The pass goes from ids through embeddings and layers to hidden
 * states, which referenceEmbedding pools into one vector. Arithmetic is in double, while the
 * stored weights are float, narrowed to 2 bytes only on writing.
 */
#include "support/TinyEncoder.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>

namespace quarn::test {
namespace {

using Matrix = std::vector<std::vector<double>>;

// A name missing from the map throws std::out_of_range, so a mismatch with forEachTensor shows at
// once instead of reading as zeros.
const TensorData& weight(const TinyEncoder& model, const std::string& name) { return model.weights.at(name); }

// x * W^T + b, with W stored (out x in) row-major.
Matrix linear(const Matrix& x, const TensorData& w, const TensorData& b) {
    // The shape gives the row stride: for a weight of shape {32, 16}, output 2 and input 3 meet at
    // value 2 * 16 + 3 = 35.
    const std::size_t out = w.shape[0], in = w.shape[1];
    Matrix y(x.size(), std::vector<double>(out));
    for (std::size_t r = 0; r < x.size(); ++r)
        for (std::size_t o = 0; o < out; ++o) {
            double sum = b.values[o];
            for (std::size_t i = 0; i < in; ++i) sum += x[r][i] * w.values[o * in + i];
            y[r][o] = sum;
        }
    return y;
}

// Normalises each row in place over its own columns, with the variance divided by the full count.
// With scale 1 and shift 0, the row {1, 3} has mean 2 and variance 1 and becomes about {-1, 1}.
// `eps` sits inside the root, so a constant row ends as `beta` instead of dividing by zero.
void layerNorm(Matrix& x, const TensorData& gamma, const TensorData& beta, double eps) {
    for (auto& row : x) {
        double mean = 0, variance = 0;
        for (double v : row) mean += v;
        mean /= static_cast<double>(row.size());
        for (double v : row) variance += (v - mean) * (v - mean);
        variance /= static_cast<double>(row.size());
        for (std::size_t c = 0; c < row.size(); ++c)
            row[c] = (row[c] - mean) / std::sqrt(variance + eps) * gamma.values[c] + beta.values[c];
    }
}

// The residual connection: `a` is changed in place, and `b` must have at least its rows and
// columns.
void addInto(Matrix& a, const Matrix& b) {
    for (std::size_t r = 0; r < a.size(); ++r)
        for (std::size_t c = 0; c < a[r].size(); ++c) a[r][c] += b[r][c];
}

// Self-attention for the layer whose tensor names start with `p`. Every position attends to every
// other without a mask, which is right only because the sequence has no padding. The residual and
// the norm are left to the caller.
Matrix attention(const TinyEncoder& model, const std::string& p, const Matrix& x) {
    const Matrix q = linear(x, weight(model, p + "attention.self.query.weight"), weight(model, p + "attention.self.query.bias"));
    const Matrix k = linear(x, weight(model, p + "attention.self.key.weight"), weight(model, p + "attention.self.key.bias"));
    const Matrix v = linear(x, weight(model, p + "attention.self.value.weight"), weight(model, p + "attention.self.value.bias"));
    // Each head works on its own slice of d columns: with 16 hidden units and 2 heads, head 1
    // covers columns 8 to 15. headCount must divide hiddenSize, or the last columns of the context
    // stay zero.
    const std::size_t n = x.size(), d = model.hiddenSize / model.headCount;
    Matrix context(n, std::vector<double>(model.hiddenSize, 0.0));
    for (std::size_t h = 0; h < model.headCount; ++h)
        for (std::size_t i = 0; i < n; ++i) {
            std::vector<double> scores(n);
            // The highest score is subtracted before exp, so the largest exponent is 0 and cannot
            // overflow. The weights are unchanged by it: scores 1000 and 1001 become exp(-1) and
            // 1, hence about 0.27 and 0.73.
            double top = -1e300;
            for (std::size_t j = 0; j < n; ++j) {
                double dot = 0;
                for (std::size_t c = 0; c < d; ++c) dot += q[i][h * d + c] * k[j][h * d + c];
                scores[j] = dot / std::sqrt(static_cast<double>(d));
                top = std::max(top, scores[j]);
            }
            double sum = 0;
            // Replaces each score by its exponential while summing; the division by the sum
            // follows where the scores are used.
            for (double& s : scores) sum += (s = std::exp(s - top));
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t c = 0; c < d; ++c) context[i][h * d + c] += scores[j] / sum * v[j][h * d + c];
        }
    return linear(context, weight(model, p + "attention.output.dense.weight"), weight(model, p + "attention.output.dense.bias"));
}

// Calls add(name, shape, base) for every tensor of `model`'s sizes, as BERT
// checkpoints name them; `base` is the value a norm's scale centres on.
void forEachTensor(const TinyEncoder& model,
                   const std::function<void(const std::string&, std::vector<std::size_t>, float)>& add) {
    // random() draws its numbers in the order of these calls, so moving, adding or resizing a
    // tensor changes the weights a given seed produces for those after it.
    const std::size_t h = model.hiddenSize, i = model.intermediateSize;
    add("embeddings.word_embeddings.weight", {model.vocabularySize, h}, 0.0f);
    add("embeddings.position_embeddings.weight", {model.maxPositions, h}, 0.0f);
    add("embeddings.token_type_embeddings.weight", {2, h}, 0.0f);
    add("embeddings.LayerNorm.weight", {h}, 1.0f);
    add("embeddings.LayerNorm.bias", {h}, 0.0f);
    for (std::size_t n = 0; n < model.layerCount; ++n) {
        const std::string p = "encoder.layer." + std::to_string(n) + ".";
        for (const char* part : {"query", "key", "value"}) {
            add(p + "attention.self." + part + ".weight", {h, h}, 0.0f);
            add(p + "attention.self." + part + ".bias", {h}, 0.0f);
        }
        add(p + "attention.output.dense.weight", {h, h}, 0.0f);
        add(p + "attention.output.dense.bias", {h}, 0.0f);
        add(p + "attention.output.LayerNorm.weight", {h}, 1.0f);
        add(p + "attention.output.LayerNorm.bias", {h}, 0.0f);
        // Shapes are (out x in), as linear() reads them, so the two dense layers mirror each
        // other: {i, h} widens and {h, i} narrows back.
        add(p + "intermediate.dense.weight", {i, h}, 0.0f);
        add(p + "intermediate.dense.bias", {i}, 0.0f);
        add(p + "output.dense.weight", {h, i}, 0.0f);
        add(p + "output.dense.bias", {h}, 0.0f);
        add(p + "output.LayerNorm.weight", {h}, 1.0f);
        add(p + "output.LayerNorm.bias", {h}, 0.0f);
    }
    add("pooler.dense.weight", {h, h}, 0.0f);  // present in real checkpoints, unused by embedding
    add("pooler.dense.bias", {h}, 0.0f);
}

// Copies the bytes as they lie in memory. Safetensors is little-endian, so the files are right on
// a little-endian machine.
void put(std::ofstream& out, const void* data, std::size_t bytes) { out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes)); }

}  // namespace

std::uint16_t floatToBFloat16(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    // Keeps the upper 16 bits; the sum carries into them when the lower half is above 0x8000, or
    // equal to it with an odd upper half. So 0x3F808000 gives 0x3F80 and 0x3F818000 gives 0x3F82.
    return static_cast<std::uint16_t>((bits + 0x7FFFu + ((bits >> 16) & 1u)) >> 16);
}

std::uint16_t floatToHalf(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const float magnitude = std::fabs(value);
    if (magnitude == 0) return sign;
    if (magnitude < 6.103515625e-05f) {  // subnormal half: multiples of 2^-24
        // Scaling by 2^24 turns the value into a count of the smallest steps. Rounding up to 1024
        // is fine: 0x0400 is the smallest normal half.
        return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(std::nearbyint(magnitude * 16777216.0f)));
    }
    int exponent = 0;
    const float mantissa = std::frexp(magnitude, &exponent);  // magnitude = mantissa * 2^exponent, mantissa in [0.5, 1)
    const auto fraction = static_cast<std::uint32_t>(std::nearbyint((mantissa * 2 - 1) * 1024));
    // The fraction is added, not or-ed, so that one rounded up to 1024 carries into the exponent.
    // 1.5 gives (15 << 10) + 512 = 0x3E00, and 65520 gives (30 << 10) + 1024 = 0x7C00, infinity.
    std::uint32_t half = (static_cast<std::uint32_t>(exponent - 1 + 15) << 10) + fraction;
    if (half >= 0x7C00u) half = 0x7C00u;  // overflow to infinity
    return static_cast<std::uint16_t>(sign | half);
}

// Lays out the header's length in 8 bytes, the JSON header, then the tensors' data. The header
// needs every offset beforehand, so a first pass over the map computes them and a second writes in
// the same order. A tensor with values must have as many as its shape's product, or the data after
// it would shift.
void writeSafeTensors(const std::filesystem::path& file, const std::map<std::string, TensorData>& tensors, StoredType type) {
    const std::size_t element = type == StoredType::F32 ? 4 : 2;
    const char* dtype = type == StoredType::F32 ? "F32" : type == StoredType::F16 ? "F16" : "BF16";
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    header["__metadata__"] = {{"format", "pt"}};
    std::size_t offset = 0;
    for (const auto& [name, tensor] : tensors) {
        std::size_t bytes = element;
        for (auto d : tensor.shape) bytes *= d;
        // Offsets count from the start of the data section, not of the file: {2, 16} as F32 takes
        // 128 bytes, so the next tensor starts 128 later.
        header[name] = {{"dtype", dtype}, {"shape", tensor.shape}, {"data_offsets", {offset, offset + bytes}}};
        offset += bytes;
    }
    // Trailing spaces are valid JSON and count in the stored length, so a 61-byte header is
    // written as 64.
    std::string text = header.dump();
    while ((text.size() + 8) % 8 != 0) text += ' ';  // the data section starts 8-byte aligned
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::uint64_t length = text.size();
    put(out, &length, 8);
    put(out, text.data(), text.size());
    const std::uint64_t dataStart = 8 + text.size();
    for (const auto& [name, tensor] : tensors) {
        if (tensor.values.empty()) {  // a hole: zeros that take no disk
            // Moves to this tensor's end; a later write past the current end of the file leaves
            // the gap reading as zeros.
            out.seekp(static_cast<std::streamoff>(dataStart + header[name]["data_offsets"][1].get<std::uint64_t>()));
            continue;
        }
        for (float v : tensor.values) {
            if (type == StoredType::F32) {
                put(out, &v, 4);
            } else {
                const std::uint16_t raw = type == StoredType::F16 ? floatToHalf(v) : floatToBFloat16(v);
                put(out, &raw, 2);
            }
        }
    }
    // Closed before the check, so that a failure to flush the last bytes is caught too.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
    // Seeking alone does not lengthen a file, so without this a last tensor left as a hole would
    // be cut off.
    std::filesystem::resize_file(file, dataStart + offset);  // a hole at the end too
}

TinyEncoder TinyEncoder::random(std::size_t vocabularySize, unsigned seed) {
    TinyEncoder shape;
    shape.vocabularySize = vocabularySize;
    return random(std::move(shape), seed);
}

TinyEncoder TinyEncoder::random(TinyEncoder sizes, unsigned seed) {
    TinyEncoder model = std::move(sizes);
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0.0f, 0.4f);
    forEachTensor(model, [&](const std::string& name, std::vector<std::size_t> shape, float base) {
        std::size_t count = 1;
        for (auto d : shape) count *= d;
        TensorData tensor{std::move(shape), std::vector<float>(count)};
        // Norm scales scatter around 1 and everything else around 0, with a standard deviation of
        // 0.4.
        for (float& v : tensor.values) v = base + normal(rng);
        model.weights[name] = std::move(tensor);
    });
    return model;
}

TinyEncoder TinyEncoder::holes(TinyEncoder sizes) {
    TinyEncoder model = std::move(sizes);
    forEachTensor(model, [&](const std::string& name, std::vector<std::size_t> shape, float) {
        // Empty values are what writeSafeTensors takes as a hole; the shape is still needed for
        // the offsets.
        model.weights[name] = TensorData{std::move(shape), {}};
    });
    return model;
}

std::string TinyEncoder::configJSON() const {
    // The sizes come from the members that shape the tensors. The fixed entries must match the
    // code too: two token types as in forEachTensor, and "gelu" as computed in referenceHidden.
    nlohmann::ordered_json config{{"architectures", {"BertModel"}},
                                  {"model_type", "bert"},
                                  {"vocab_size", vocabularySize},
                                  {"hidden_size", hiddenSize},
                                  {"num_hidden_layers", layerCount},
                                  {"num_attention_heads", headCount},
                                  {"intermediate_size", intermediateSize},
                                  {"max_position_embeddings", maxPositions},
                                  {"type_vocab_size", 2},
                                  {"layer_norm_eps", layerNormEpsilon},
                                  {"hidden_act", "gelu"},
                                  {"position_embedding_type", "absolute"},
                                  {"tokenizer_class", "XLMRobertaTokenizer"}};
    return config.dump(2);
}

void TinyEncoder::write(const std::filesystem::path& folder, StoredType type) const {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "config.json") << configJSON();
    writeSafeTensors(folder / "model.safetensors", weights, type);
}

// Ids must lie in 0 to vocabularySize - 1, and there may be at most maxPositions of them: the
// table lookups are not checked.
std::vector<std::vector<double>> TinyEncoder::referenceHidden(const std::vector<std::int32_t>& ids) const {
    const std::size_t h = hiddenSize;
    Matrix x(ids.size(), std::vector<double>(h));
    const auto& words = weight(*this, "embeddings.word_embeddings.weight").values;
    const auto& positions = weight(*this, "embeddings.position_embeddings.weight").values;
    const auto& types = weight(*this, "embeddings.token_type_embeddings.weight").values;
    // Each table is flat, one row of h values per entry, so id 5 with h = 16 starts at value 80.
    // Every token has type 0, hence types[c] without a row offset.
    for (std::size_t t = 0; t < ids.size(); ++t)
        for (std::size_t c = 0; c < h; ++c)
            x[t][c] = double(words[static_cast<std::size_t>(ids[t]) * h + c]) + positions[t * h + c] + types[c];
    layerNorm(x, weight(*this, "embeddings.LayerNorm.weight"), weight(*this, "embeddings.LayerNorm.bias"), layerNormEpsilon);
    for (std::size_t n = 0; n < layerCount; ++n) {
        const std::string p = "encoder.layer." + std::to_string(n) + ".";
        Matrix attended = attention(*this, p, x);
        // The norm comes after the residual sum, as in BERT, here and after the feed-forward part
        // below. `x` is still the layer's input at this point.
        addInto(attended, x);
        layerNorm(attended, weight(*this, p + "attention.output.LayerNorm.weight"),
                  weight(*this, p + "attention.output.LayerNorm.bias"), layerNormEpsilon);
        Matrix inner = linear(attended, weight(*this, p + "intermediate.dense.weight"), weight(*this, p + "intermediate.dense.bias"));
        // The exact GELU, by the error function and not the tanh approximation, which would differ
        // slightly: 1 becomes about 0.8413.
        for (auto& row : inner)
            for (double& v : row) v = 0.5 * v * (1 + std::erf(v / std::sqrt(2.0)));
        Matrix out = linear(inner, weight(*this, p + "output.dense.weight"), weight(*this, p + "output.dense.bias"));
        addInto(out, attended);
        layerNorm(out, weight(*this, p + "output.LayerNorm.weight"), weight(*this, p + "output.LayerNorm.bias"), layerNormEpsilon);
        x = std::move(out);
    }
    return x;
}

// Each position weighs the same in the mean, special tokens included. `ids` must not be empty, as
// the mean would then be zero and have no direction to scale.
std::vector<double> TinyEncoder::referenceEmbedding(const std::vector<std::int32_t>& ids) const {
    const Matrix hidden = referenceHidden(ids);
    std::vector<double> mean(hiddenSize, 0.0);
    for (const auto& row : hidden)
        for (std::size_t c = 0; c < hiddenSize; ++c) mean[c] += row[c] / static_cast<double>(hidden.size());
    // The sum of squares, whose root is the length: a mean of {3, 4} has 25 here and ends as {0.6,
    // 0.8}.
    double norm = 0;
    for (double v : mean) norm += v * v;
    for (double& v : mean) v /= std::sqrt(norm);
    return mean;
}

}  // namespace quarn::test
