/*
 * Reads a tokenizer from a model folder and gives the caller a bridge that owns it.
 */
#include "QuarnML/TransformersLoader.hpp"

#include "QuarnML/TokenizerBridge.hpp"

namespace quarn {

std::unique_ptr<ModelTokenizer> TransformersLoader::load(const std::filesystem::path& folder) {
    return std::make_unique<TokenizerBridge>(PretrainedTokenizer::fromFolder(folder, /*strict=*/true));
}

}  // namespace quarn
