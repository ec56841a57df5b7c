// SentencePieceTokenizer: a sentencepiece model with the XLM-RoBERTa id
// layout, as multilingual encoders (XLM-R, multilingual-e5) use it:
//
//   <s> = 0, <pad> = 1, </s> = 2, <unk> = 3, then every sentencepiece piece at
//   its sentencepiece id + 1 (sentencepiece's own unknown maps to 3), and
//   <mask> last, after the final piece.
//
// encode(text, true) is <s> + pieces + </s>.
//
// Thread safety: immutable after construction; see PretrainedTokenizer.
#pragma once

#include <memory>

#include "Platform/Tokenizers/PretrainedTokenizer.hpp"

namespace sentencepiece {
class SentencePieceProcessor;
}

namespace quarn {

class SentencePieceTokenizer final : public PretrainedTokenizer {
public:
    static constexpr std::int32_t kBos = 0, kPad = 1, kEos = 2, kUnknown = 3;

    // Loads the sentencepiece model file `model`; `hasChatTemplate` says
    // whether the model's configuration carries one. Throws
    // TokenizerError(NotFound, Corrupt).
    SentencePieceTokenizer(const std::filesystem::path& model, bool hasChatTemplate);
    ~SentencePieceTokenizer() override;

    // The id of <mask>, the last id.
    std::int32_t maskId() const;

    std::vector<std::int32_t> encode(const std::string& text, bool addSpecialTokens) const override;
    std::string decode(const std::vector<std::int32_t>& ids, bool skipSpecialTokens) const override;
    std::optional<std::int32_t> tokenToId(const std::string& token) const override;
    std::optional<std::string> idToToken(std::int32_t id) const override;
    std::optional<std::string> bosToken() const override { return "<s>"; }
    std::optional<std::string> eosToken() const override { return "</s>"; }
    std::optional<std::string> unknownToken() const override { return "<unk>"; }
    std::optional<std::string> padToken() const override { return "<pad>"; }
    std::vector<std::int32_t> applyChatTemplate(const std::vector<Message>& messages, const std::vector<std::string>& tools,
                                                const std::map<std::string, std::string>& context) const override;

private:
    bool isSpecial(std::int32_t id) const;

    std::unique_ptr<sentencepiece::SentencePieceProcessor> processor_;
    bool hasChatTemplate_;
};

}  // namespace quarn
