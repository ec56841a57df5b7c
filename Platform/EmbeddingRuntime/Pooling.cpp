/*
 * Accepts or refuses a model folder's pooling configuration, and averages per-token hidden states
 * into one vector per sequence. Reading acts as a gate: the result carries no settings, because
 * mean pooling is the sole outcome that does not throw. Pooling sums in double and passes each
 * mean through layer normalization before L2 normalization, since the reverse order would undo the
 * unit length.
 */
#include "Platform/EmbeddingRuntime/Pooling.hpp"

#include <cmath>

#include "Platform/EmbeddingRuntime/EmbeddingRuntimeError.hpp"
#include "Platform/Json/JsonDocument.hpp"

namespace quarn {
namespace {

using Kind = EmbeddingRuntimeError::Kind;

// Divides by n, not n - 1: {1, 3} has mean 2 and variance 1 and becomes about {-1, 1}. The 1e-5
// keeps the scale finite when all values are equal, so {2, 2} becomes zeros.
void layerNormalize(std::vector<float>& v) {
    double mean = 0, variance = 0;
    for (float x : v) mean += x;
    mean /= static_cast<double>(v.size());
    for (float x : v) variance += (x - mean) * (x - mean);
    variance /= static_cast<double>(v.size());
    const double scale = 1.0 / std::sqrt(variance + 1e-5);
    for (float& x : v) x = static_cast<float>((x - mean) * scale);
}

void l2Normalize(std::vector<float>& v) {
    double sum = 0;
    for (float x : v) sum += static_cast<double>(x) * x;
    // A sequence with no kept token arrives here as zeros; an infinite scale would turn it into
    // NaN. Otherwise {3, 4} has sum 25 and scale 0.2, giving {0.6, 0.8}.
    if (sum == 0) return;
    const double scale = 1.0 / std::sqrt(sum);
    for (float& x : v) x = static_cast<float>(x * scale);
}

}  // namespace

Pooling Pooling::read(const std::filesystem::path& folder, std::size_t hiddenSize) {
    const auto file = folder / "1_Pooling" / "config.json";
    if (!std::filesystem::exists(file)) return Pooling();
    const std::string context = file.string();
    JsonDocument document = [&] {
        try {
            return JsonDocument::read(file, 1 << 16);
        } catch (const JsonError& error) {
            throw EmbeddingRuntimeError(Kind::Corrupt, context, error.what());
        }
    }();
    const auto root = document.root();
    if (!root.is_object()) throw EmbeddingRuntimeError(Kind::Corrupt, context, "not a JSON object");
    if (auto dimension = JsonDocument::integer(root, "word_embedding_dimension");
        dimension && *dimension != static_cast<std::int64_t>(hiddenSize))
        throw EmbeddingRuntimeError(Kind::Corrupt, context, "dimension differs from the model's hidden size");
    // Checked before the mean flag because a config can switch on several modes at once: mean
    // together with cls is refused, not reduced to mean.
    for (const char* other : {"pooling_mode_cls_token", "pooling_mode_max_tokens", "pooling_mode_mean_sqrt_len_tokens",
                              "pooling_mode_weightedmean_tokens", "pooling_mode_lasttoken"})
        if (JsonDocument::boolean(root, other).value_or(false))
            throw EmbeddingRuntimeError(Kind::Unsupported, context, std::string(other) + " is not supported");
    // An absent flag counts as true, so a config that names no mode pools by mean.
    if (!JsonDocument::boolean(root, "pooling_mode_mean_tokens").value_or(true))
        throw EmbeddingRuntimeError(Kind::Unsupported, context, "only mean pooling is supported");
    return Pooling();
}

std::vector<std::vector<float>> Pooling::pool(const Tensor& hidden, std::size_t batch, std::size_t length,
                                              const std::uint8_t* mask, bool normalize, bool applyLayerNorm) const {
    std::vector<std::vector<float>> rows;
    rows.reserve(batch);
    for (std::size_t b = 0; b < batch; ++b) {
        std::vector<double> sum(hidden.cols(), 0.0);
        std::size_t kept = 0;
        for (std::size_t t = 0; t < length; ++t) {
            // Mask and hidden states share one flat index: with length 4, token 2 of sequence 1 is
            // at 1 * 4 + 2 = 6.
            if (mask && !mask[b * length + t]) continue;
            const float* row = hidden.row(b * length + t);
            for (std::size_t c = 0; c < sum.size(); ++c) sum[c] += row[c];
            ++kept;
        }
        std::vector<float> pooled(sum.size(), 0.0f);
        if (kept > 0)
            for (std::size_t c = 0; c < sum.size(); ++c) pooled[c] = static_cast<float>(sum[c] / static_cast<double>(kept));
        if (applyLayerNorm) layerNormalize(pooled);
        if (normalize) l2Normalize(pooled);
        rows.push_back(std::move(pooled));
    }
    return rows;
}

}  // namespace quarn
