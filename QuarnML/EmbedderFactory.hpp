// EmbedderFactory: which embedder a caller gets. The transformer embedder
// (space "e5") when its model can be had and QUARN_NO_MLX is not set, else a
// new system embedder. The choice never fails.
//
// Thread safety: stateless; reads the environment and the model folders on
// each call.
#pragma once

#include <memory>
#include <string_view>

#include "Platform/EmbeddingRuntime/ModelSource.hpp"
#include "QuarnKit/Pipeline/TextEmbedding.hpp"

namespace quarn::EmbedderFactory {

// The space name of the transformer embedder's vectors.
inline constexpr std::string_view space = "e5";

// Whether the transformer model has anything in a local model folder
// (ModelCatalog::isCached: a partial download counts).
[[nodiscard]] bool isCached();

// With QUARN_NO_MLX present (any value, empty too): a new system Embedder.
// Otherwise, when `allowDownload` or isCached(): the transformer embedder's
// bridge, loaded (downloading the model when allowed and missing, `progress`
// receiving the download's fraction), its dimension learned from a probe.
// Without `allowDownload` the load reads the local model folders only, so a
// partial download never reaches the network. A load that fails gives a new
// system Embedder, as does every other case.
[[nodiscard]] std::shared_ptr<TextEmbedding> best(bool allowDownload, const ProgressHandler& progress = {});

}  // namespace quarn::EmbedderFactory
