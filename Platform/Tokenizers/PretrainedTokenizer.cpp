#include "Platform/Tokenizers/PretrainedTokenizer.hpp"

#include "Platform/Json/JsonDocument.hpp"
#include "Platform/Tokenizers/SentencePieceTokenizer.hpp"
#include "Platform/Tokenizers/TokenizerError.hpp"

namespace quarn {
namespace {

using Kind = TokenizerError::Kind;

struct TokenizerSettings {
    std::string tokenizerClass;
    bool hasChatTemplate = false;
};

TokenizerSettings readSettings(const std::filesystem::path& folder) {
    const auto file = folder / "tokenizer_config.json";
    TokenizerSettings settings;
    if (!std::filesystem::exists(file)) return settings;
    try {
        const auto document = JsonDocument::read(file, 16u << 20);
        settings.tokenizerClass = JsonDocument::string(document.root(), "tokenizer_class").value_or("");
        settings.hasChatTemplate = JsonDocument::member(document.root(), "chat_template").has_value();
    } catch (const JsonError& error) {
        throw TokenizerError(Kind::Corrupt, file.string(), error.what());
    }
    return settings;
}

bool isXLMRoberta(const std::string& tokenizerClass) {
    return tokenizerClass.empty() || tokenizerClass == "XLMRobertaTokenizer" || tokenizerClass == "XLMRobertaTokenizerFast";
}

}  // namespace

std::unique_ptr<PretrainedTokenizer> PretrainedTokenizer::fromFolder(const std::filesystem::path& folder, bool strict) {
    const auto settings = readSettings(folder);
    if (strict && !isXLMRoberta(settings.tokenizerClass))
        throw TokenizerError(Kind::Unsupported, folder.string(), "tokenizer class " + settings.tokenizerClass + " is not supported");
    const auto model = folder / "sentencepiece.bpe.model";
    if (!std::filesystem::exists(model)) throw TokenizerError(Kind::NotFound, folder.string(), "no sentencepiece.bpe.model");
    return std::make_unique<SentencePieceTokenizer>(model, settings.hasChatTemplate);
}

}  // namespace quarn
