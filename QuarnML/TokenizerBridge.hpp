// TokenizerBridge: the embedding runtime's tokenizer interface over a
// tokenizer of the tokenizer library. Every call is forwarded unchanged; the
// one difference is that a model without a chat template is reported as the
// runtime's MissingChatTemplate error.
//
// Thread safety: as the wrapped tokenizer (immutable, so any thread).
#pragma once

#include <memory>

#include "Platform/EmbeddingRuntime/ModelTokenizer.hpp"
#include "Platform/Tokenizers/PretrainedTokenizer.hpp"

namespace quarn {

class TokenizerBridge final : public ModelTokenizer {
public:
    // Requires: upstream is not null.
    explicit TokenizerBridge(std::unique_ptr<const PretrainedTokenizer> upstream) : upstream(std::move(upstream)) {}

    std::vector<std::int32_t> encode(const std::string& text, bool addSpecialTokens) const override;
    std::string decode(const std::vector<std::int32_t>& ids, bool skipSpecialTokens) const override;
    std::optional<std::int32_t> convertTokenToId(const std::string& token) const override;
    std::optional<std::string> convertIdToToken(std::int32_t id) const override;
    std::optional<std::string> bosToken() const override;
    std::optional<std::string> eosToken() const override;
    std::optional<std::string> unknownToken() const override;
    std::optional<std::string> padToken() const override;
    std::vector<std::int32_t> applyChatTemplate(const std::vector<ChatMessage>& messages, const std::vector<std::string>& tools,
                                                const std::map<std::string, std::string>& context) const override;

    const std::unique_ptr<const PretrainedTokenizer> upstream;
};

}  // namespace quarn
