/*
 * Chooses an embedder by going from cheap checks to the costly one, the load itself, with the
 * system embedder as the fallback at each step.
 */
#include "QuarnML/EmbedderFactory.hpp"

#include <cstdlib>
#include <exception>

#include "QuarnKit/Pipeline/Embedder.hpp"
#include "QuarnML/MLXEmbedderBridge.hpp"
#include "QuarnML/ModelCatalog.hpp"

namespace quarn::EmbedderFactory {

bool isCached() { return ModelCatalog::isCached(std::string(MLXTextEmbedder::defaultModelID)); }

std::shared_ptr<TextEmbedding> best(bool allowDownload, const ProgressHandler& progress) {
    if (std::getenv("QUARN_NO_MLX") != nullptr) return std::make_shared<Embedder>();
    if (!allowDownload && !isCached()) return std::make_shared<Embedder>();
    auto inner = std::make_shared<MLXTextEmbedder>(std::string(MLXTextEmbedder::defaultModelID), false);
    // Must come before load(): a partial download passes isCached().
    inner->setLocalOnly(!allowDownload);
    auto bridge = std::make_shared<MLXEmbedderBridge>(std::move(inner), std::string(space));
    try {
        // Loading now, not on first use, lets a failure still be answered with the fallback.
        bridge->load(progress);
    } catch (const std::exception&) {
        return std::make_shared<Embedder>();
    }
    return bridge;
}

}  // namespace quarn::EmbedderFactory
