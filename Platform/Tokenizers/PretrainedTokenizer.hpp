// PretrainedTokenizer: a model's own tokenizer, loaded from its folder.
//
// Token ids are the model's ids (its embedding rows), not the ids of whatever
// library splits the text.
//
// Thread safety: a loaded tokenizer is immutable; every member may be called
// from several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

class PretrainedTokenizer {
public:
    struct Message {
        std::string role;
        std::string content;
    };

    virtual ~PretrainedTokenizer() = default;

    // The tokenizer of the model in `folder`: its sentencepiece model
    // (sentencepiece.bpe.model) with the XLM-RoBERTa id layout, or else the
    // byte-level BPE tokenizer of its tokenizer.json (ByteLevelBPETokenizer).
    // In `strict` mode a tokenizer_config.json that names a tokenizer class
    // of neither kind is refused. Throws TokenizerError (NotFound,
    // Unsupported, Corrupt).
    static std::unique_ptr<PretrainedTokenizer> fromFolder(const std::filesystem::path& folder, bool strict);

    // The ids of `text`; with `addSpecialTokens` framed as the model expects.
    [[nodiscard]] virtual std::vector<std::int32_t> encode(const std::string& text, bool addSpecialTokens) const = 0;
    // The text of `ids`; special tokens written out unless `skipSpecialTokens`.
    [[nodiscard]] virtual std::string decode(const std::vector<std::int32_t>& ids, bool skipSpecialTokens) const = 0;
    virtual std::optional<std::int32_t> tokenToId(const std::string& token) const = 0;
    virtual std::optional<std::string> idToToken(std::int32_t id) const = 0;

    virtual std::optional<std::string> bosToken() const = 0;
    virtual std::optional<std::string> eosToken() const = 0;
    virtual std::optional<std::string> unknownToken() const = 0;
    virtual std::optional<std::string> padToken() const = 0;

    // Throws TokenizerError(MissingChatTemplate) when the model has no chat
    // template, (Unsupported) when it has one this library cannot render.
    [[nodiscard]] virtual std::vector<std::int32_t> applyChatTemplate(
        const std::vector<Message>& messages, const std::vector<std::string>& tools,
        const std::map<std::string, std::string>& context) const = 0;
};

}  // namespace quarn
