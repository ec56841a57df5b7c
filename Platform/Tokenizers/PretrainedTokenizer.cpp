/*
 * Chooses between the sentencepiece and the byte-level BPE tokenizer from the files in a model
 * folder and the class its tokenizer_config.json names. The settings are read first, as the class
 * decides which files count. A missing config or class name is allowed and satisfies both class
 * tests, so the files alone then decide.
 */
#include "Platform/Tokenizers/PretrainedTokenizer.hpp"

#include "Platform/Json/JsonDocument.hpp"
#include "Platform/Tokenizers/ByteLevelBPETokenizer.hpp"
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
    // Newer folders keep the template in a file of its own.
    settings.hasChatTemplate = std::filesystem::exists(folder / "chat_template.jinja") ||
                               std::filesystem::exists(folder / "chat_template.json");
    if (!std::filesystem::exists(file)) return settings;
    try {
        const auto document = JsonDocument::read(file, 16u << 20);
        settings.tokenizerClass = JsonDocument::string(document.root(), "tokenizer_class").value_or("");
        // Only the presence of a template is noted, not its text; a separate template file found
        // above is enough by itself.
        settings.hasChatTemplate =
            settings.hasChatTemplate || JsonDocument::member(document.root(), "chat_template").has_value();
    } catch (const JsonError& error) {
        // JSON failures leave as the TokenizerError that callers are promised, with the file
        // named.
        throw TokenizerError(Kind::Corrupt, file.string(), error.what());
    }
    return settings;
}

bool isXLMRoberta(const std::string& tokenizerClass) {
    return tokenizerClass.empty() || tokenizerClass == "XLMRobertaTokenizer" || tokenizerClass == "XLMRobertaTokenizerFast";
}

// The classes whose fast form is a byte-level BPE tokenizer.json.
bool isByteLevelBPE(const std::string& tokenizerClass) {
    return tokenizerClass.empty() || tokenizerClass == "GPT2Tokenizer" || tokenizerClass == "GPT2TokenizerFast" ||
           tokenizerClass == "PreTrainedTokenizerFast";
}

}  // namespace

std::unique_ptr<PretrainedTokenizer> PretrainedTokenizer::fromFolder(const std::filesystem::path& folder, bool strict) {
    const auto settings = readSettings(folder);
    const auto model = folder / "sentencepiece.bpe.model";
    // The sentencepiece model wins when both files exist and the class is unnamed or
    // XLM-RoBERTa's; for other classes tokenizer.json is looked at first.
    const bool sentencePiece = isXLMRoberta(settings.tokenizerClass) && std::filesystem::exists(model);
    if (!sentencePiece && std::filesystem::exists(folder / "tokenizer.json") &&
        (!strict || isByteLevelBPE(settings.tokenizerClass)))
        return ByteLevelBPETokenizer::fromFolder(folder, settings.hasChatTemplate);
    // Without strict, a folder of any class that has no tokenizer.json falls through to the
    // sentencepiece model below.
    if (strict && !isXLMRoberta(settings.tokenizerClass))
        throw TokenizerError(Kind::Unsupported, folder.string(), "tokenizer class " + settings.tokenizerClass + " is not supported");
    if (!std::filesystem::exists(model)) throw TokenizerError(Kind::NotFound, folder.string(), "no sentencepiece.bpe.model");
    return std::make_unique<SentencePieceTokenizer>(model, settings.hasChatTemplate);
}

}  // namespace quarn
