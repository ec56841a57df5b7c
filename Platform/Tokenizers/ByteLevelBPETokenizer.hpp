// ByteLevelBPETokenizer: the byte-level BPE tokenizer of GPT-2 and its
// descendants (SmolLM, Llama-style decoders), read from a model folder's
// tokenizer.json, with the special-token names of tokenizer_config.json (or
// special_tokens_map.json).
//
// Encoding, in order:
//   1. Added tokens (tokenizer.json's "added_tokens") are found in the raw
//      text first, longest match at the leftmost position, and become their
//      ids whole; lstrip/rstrip tokens take the white space beside them and
//      single-word tokens match only between non-word characters.
//   2. The text between them goes through the declared pre-tokenizer steps:
//      "Digits" (each digit alone, or runs of digits) and "ByteLevel" (the
//      GPT-2 split pattern, an optional leading space, then every byte written
//      as one printable character), alone or as a "Sequence".
//   3. Each piece is merged pair by pair, the pair of lowest merge rank first
//      (leftmost on ties), and the pieces become their vocabulary ids.
//   4. With special tokens asked for, a "TemplateProcessing" post-processor
//      frames the ids as its single-sequence template says.
// Decoding writes each token's characters back as bytes and reads the bytes
// as UTF-8, each invalid sequence replaced by U+FFFD.
//
// Anything else the file declares (another model, normalizer, pre-tokenizer
// step, post-processor or decoder, byte fallback, subword affixes, dropout)
// is refused at load with an error that names it.
//
// Thread safety: immutable after load; every member may be called from
// several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Json/JsonDocument.hpp"
#include "Platform/Tokenizers/PretrainedTokenizer.hpp"

namespace quarn {

class ByteLevelBPETokenizer final : public PretrainedTokenizer {
public:
    // Loads <folder>/tokenizer.json and the special-token names beside it.
    // `hasChatTemplate` says whether the model carries a chat template.
    // Throws TokenizerError: NotFound without tokenizer.json, Corrupt when a
    // file is not the JSON it should be, Unsupported for a declared step this
    // tokenizer does not implement.
    static std::unique_ptr<ByteLevelBPETokenizer> fromFolder(const std::filesystem::path& folder, bool hasChatTemplate);

    // Throws TokenizerError(Corrupt) when a piece has no vocabulary entry and
    // the model has no unknown token.
    std::vector<std::int32_t> encode(const std::string& text, bool addSpecialTokens) const override;
    std::string decode(const std::vector<std::int32_t>& ids, bool skipSpecialTokens) const override;
    std::optional<std::int32_t> tokenToId(const std::string& token) const override;
    std::optional<std::string> idToToken(std::int32_t id) const override;
    std::optional<std::string> bosToken() const override { return bos_; }
    std::optional<std::string> eosToken() const override { return eos_; }
    std::optional<std::string> unknownToken() const override { return unknown_; }
    std::optional<std::string> padToken() const override { return pad_; }
    // Chat templates are rendered by the model runtime from the template text,
    // not here: throws TokenizerError(MissingChatTemplate) without one,
    // (Unsupported) with one.
    std::vector<std::int32_t> applyChatTemplate(const std::vector<Message>& messages, const std::vector<std::string>& tools,
                                                const std::map<std::string, std::string>& context) const override;

    // Whether `id` is an added token marked special.
    bool isSpecial(std::int32_t id) const;

private:
    struct AddedToken {
        std::string content;
        std::int32_t id = 0;
        bool special = false;
        bool lstrip = false;
        bool rstrip = false;
        bool singleWord = false;
    };
    struct PreTokenizerStep {
        enum class Kind { Digits, ByteLevel } kind = Kind::ByteLevel;
        bool individualDigits = false;  // Digits
        bool addPrefixSpace = false;    // ByteLevel
        bool useRegex = true;           // ByteLevel
    };
    // One entry of a single-sequence post-processing template: a special
    // token's id, or (nullopt) the sequence itself.
    using TemplatePiece = std::optional<std::int32_t>;


    ByteLevelBPETokenizer() = default;
    void readModel(JsonDocument::Element model, const std::string& context);
    void readAddedTokens(JsonDocument::Element list, const std::string& context);
    void readPreTokenizer(JsonDocument::Element step, const std::string& context);
    void readPostProcessor(JsonDocument::Element processor, const std::string& context);
    void readSpecialTokenNames(const std::filesystem::path& folder);

    void appendText(std::string_view text, std::vector<std::int32_t>& ids) const;
    void appendPiece(const std::string& mapped, std::vector<std::int32_t>& ids) const;
    std::optional<std::int32_t> idOfSymbol(const std::string& symbol) const;

    // Constant after load.
    std::unordered_map<std::string, std::int32_t> vocabulary_;
    std::unordered_map<std::int32_t, std::string> tokens_;  // every id, added tokens included
    std::unordered_map<std::string, std::size_t> mergeRanks_;  // left + '\xff' + right
    std::vector<AddedToken> added_;
    std::vector<PreTokenizerStep> steps_;
    std::vector<TemplatePiece> template_;
    bool ignoreMerges_ = false;
    bool hasChatTemplate_ = false;
    std::optional<std::int32_t> unknownId_;
    std::optional<std::string> bos_, eos_, unknown_, pad_;
};

}  // namespace quarn
