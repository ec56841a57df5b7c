// ModelTokenizer: what the embedding runtime needs of a tokenizer. The model
// loader gets one from a ModelTokenizerLoader; the tokenizer library is
// adapted to it by the caller.
//
// Thread safety: implementations must allow calls from one thread at a time;
// the runtime serialises use of a loaded model (EmbeddingModelContainer).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

struct ChatMessage {
    std::string role;
    std::string content;
};

class ModelTokenizer {
public:
    virtual ~ModelTokenizer() = default;

    [[nodiscard]] virtual std::vector<std::int32_t> encode(const std::string& text, bool addSpecialTokens) const = 0;
    [[nodiscard]] virtual std::string decode(const std::vector<std::int32_t>& ids, bool skipSpecialTokens) const = 0;
    virtual std::optional<std::int32_t> convertTokenToId(const std::string& token) const = 0;
    virtual std::optional<std::string> convertIdToToken(std::int32_t id) const = 0;

    virtual std::optional<std::string> bosToken() const = 0;
    virtual std::optional<std::string> eosToken() const = 0;
    virtual std::optional<std::string> unknownToken() const = 0;
    // The token that fills a sequence out to the batch's length, if the model has one.
    virtual std::optional<std::string> padToken() const = 0;

    // The token ids of `messages` rendered with the model's chat template.
    // Throws EmbeddingRuntimeError(MissingChatTemplate) when it has none.
    [[nodiscard]] virtual std::vector<std::int32_t> applyChatTemplate(
        const std::vector<ChatMessage>& messages, const std::vector<std::string>& tools,
        const std::map<std::string, std::string>& context) const = 0;
};

}  // namespace quarn
