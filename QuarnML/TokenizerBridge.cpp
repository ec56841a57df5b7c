/*
 * Adapts the upstream tokenizer to the interface the embedding runtime calls. Most members forward
 * their arguments and result unchanged, including an empty optional for an unknown token or id.
 * Only the chat template call converts its input and translates an error. Every member
 * dereferences upstream, so it must be set before use.
 */
#include "QuarnML/TokenizerBridge.hpp"

#include "Platform/EmbeddingRuntime/EmbeddingRuntimeError.hpp"
#include "Platform/Tokenizers/TokenizerError.hpp"

namespace quarn {

std::vector<std::int32_t> TokenizerBridge::encode(const std::string& text, bool addSpecialTokens) const {
    return upstream->encode(text, addSpecialTokens);
}

std::string TokenizerBridge::decode(const std::vector<std::int32_t>& ids, bool skipSpecialTokens) const {
    return upstream->decode(ids, skipSpecialTokens);
}

std::optional<std::int32_t> TokenizerBridge::convertTokenToId(const std::string& token) const { return upstream->tokenToId(token); }

std::optional<std::string> TokenizerBridge::convertIdToToken(std::int32_t id) const { return upstream->idToToken(id); }

std::optional<std::string> TokenizerBridge::bosToken() const { return upstream->bosToken(); }

std::optional<std::string> TokenizerBridge::eosToken() const { return upstream->eosToken(); }

std::optional<std::string> TokenizerBridge::unknownToken() const { return upstream->unknownToken(); }

std::optional<std::string> TokenizerBridge::padToken() const { return upstream->padToken(); }

// Copies each message's role and content into the upstream type, keeping their order; tools and
// context pass through as they are.
std::vector<std::int32_t> TokenizerBridge::applyChatTemplate(const std::vector<ChatMessage>& messages,
                                                             const std::vector<std::string>& tools,
                                                             const std::map<std::string, std::string>& context) const {
    std::vector<PretrainedTokenizer::Message> converted;
    converted.reserve(messages.size());
    for (const auto& message : messages) converted.push_back({message.role, message.content});
    try {
        return upstream->applyChatTemplate(converted, tools, context);
    } catch (const TokenizerError& error) {
        // Only a missing template is turned into the runtime's own error type, so callers can
        // recognise it without knowing the tokenizer library. Any other tokenizer error travels on
        // unchanged.
        if (error.kind() != TokenizerError::Kind::MissingChatTemplate) throw;
        throw EmbeddingRuntimeError(EmbeddingRuntimeError::Kind::MissingChatTemplate, "chat template", "this model has none");
    }
}

}  // namespace quarn
