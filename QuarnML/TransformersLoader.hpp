// TransformersLoader: the embedding runtime's tokenizer loader, implemented by
// the tokenizer library: the folder's pretrained tokenizer in strict mode,
// wrapped in a TokenizerBridge. Errors pass through.
//
// Thread safety: stateless; load() may run on several threads at once.
#pragma once

#include "Platform/EmbeddingRuntime/ModelSource.hpp"

namespace quarn {

class TransformersLoader final : public ModelTokenizerLoader {
public:
    std::unique_ptr<ModelTokenizer> load(const std::filesystem::path& folder) override;
};

}  // namespace quarn
