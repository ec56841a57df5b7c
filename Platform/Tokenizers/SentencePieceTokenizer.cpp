/*
 * Turns text into model ids and back through a sentencepiece processor whose own ids lie one below
 * the model's. Encoding shifts each known piece up and sends unknown ones to a fixed id; decoding
 * and lookup by id shift back down. The fixed tokens at the bottom of the range and the mask at
 * its top are handled before the processor is asked, so that shifting back applies to ordinary
 * pieces only.
 */
#include "Platform/Tokenizers/SentencePieceTokenizer.hpp"

#include <sentencepiece_processor.h>

#include <array>
#include <string_view>

#include "Platform/Tokenizers/TokenizerError.hpp"

namespace quarn {
namespace {

using Kind = TokenizerError::Kind;

// Ids 0..3 of the layout, by id.
constexpr std::array<std::string_view, 4> kSpecialTokens{"<s>", "<pad>", "</s>", "<unk>"};
constexpr std::string_view kMask = "<mask>";
// Model ids are sentencepiece ids shifted by this much.
constexpr std::int32_t kOffset = 1;

}  // namespace

SentencePieceTokenizer::SentencePieceTokenizer(const std::filesystem::path& model, bool hasChatTemplate)
    : processor_(std::make_unique<sentencepiece::SentencePieceProcessor>()), hasChatTemplate_(hasChatTemplate) {
    if (!std::filesystem::is_regular_file(model)) throw TokenizerError(Kind::NotFound, model.string(), "no such file");
    if (const auto status = processor_->Load(model.string()); !status.ok())
        throw TokenizerError(Kind::Corrupt, model.string(), status.ToString());
}

// Defined here, where SentencePieceProcessor is a complete type; the header only declares it, and
// unique_ptr could not delete it there.
SentencePieceTokenizer::~SentencePieceTokenizer() = default;

// With 1000 pieces, sentencepiece ids 0 to 999 become 1 to 1000 and the mask gets 1001.
std::int32_t SentencePieceTokenizer::maskId() const { return processor_->GetPieceSize() + kOffset; }

bool SentencePieceTokenizer::isSpecial(std::int32_t id) const {
    return (id >= 0 && id < static_cast<std::int32_t>(kSpecialTokens.size())) || id == maskId();
}

std::vector<std::int32_t> SentencePieceTokenizer::encode(const std::string& text, bool addSpecialTokens) const {
    std::vector<int> pieces;
    if (const auto status = processor_->Encode(text, &pieces); !status.ok())
        throw TokenizerError(Kind::Corrupt, "encode", status.ToString());
    std::vector<std::int32_t> ids;
    ids.reserve(pieces.size() + 2);
    if (addSpecialTokens) ids.push_back(kBos);
    // The unknown test must precede the shift: a sentencepiece unknown at id 0 would otherwise
    // become 1, which is <pad>.
    for (int piece : pieces) ids.push_back(processor_->IsUnknown(piece) ? kUnknown : piece + kOffset);
    if (addSpecialTokens) ids.push_back(kEos);
    return ids;
}

std::string SentencePieceTokenizer::decode(const std::vector<std::int32_t>& ids, bool skipSpecialTokens) const {
    std::string text;
    std::vector<int> run;  // consecutive ordinary pieces, decoded together so spaces come out right
    auto flush = [&] {
        std::string piece;
        if (!run.empty() && processor_->Decode(run, &piece).ok()) text += piece;
        run.clear();
    };
    for (std::int32_t id : ids) {
        // Ends the run first, which keeps text and special tokens in order. Ids outside the layout
        // are treated the same way and written as <unk>, or dropped with skipSpecialTokens.
        if (isSpecial(id) || id < 0 || id > maskId()) {
            flush();
            if (!skipSpecialTokens) text += idToToken(id).value_or(std::string(kSpecialTokens[kUnknown]));
            continue;
        }
        run.push_back(id - kOffset);
    }
    flush();
    return text;
}

std::optional<std::int32_t> SentencePieceTokenizer::tokenToId(const std::string& token) const {
    // The fixed names come first, since the model may hold pieces of the same name whose shifted
    // ids would differ.
    for (std::size_t id = 0; id < kSpecialTokens.size(); ++id)
        if (token == kSpecialTokens[id]) return static_cast<std::int32_t>(id);
    if (token == kMask) return maskId();
    const int piece = processor_->PieceToId(token);
    if (processor_->IsUnknown(piece)) return std::nullopt;
    return piece + kOffset;
}

std::optional<std::string> SentencePieceTokenizer::idToToken(std::int32_t id) const {
    if (id >= 0 && id < static_cast<std::int32_t>(kSpecialTokens.size())) return std::string(kSpecialTokens[static_cast<std::size_t>(id)]);
    if (id == maskId()) return std::string(kMask);
    if (id < 0 || id > maskId()) return std::nullopt;
    // Here id lies between 4 and maskId() - 1, so the shifted id is within the piece table.
    return processor_->IdToPiece(id - kOffset);
}

std::vector<std::int32_t> SentencePieceTokenizer::applyChatTemplate(const std::vector<Message>&, const std::vector<std::string>&,
                                                                    const std::map<std::string, std::string>&) const {
    if (!hasChatTemplate_) throw TokenizerError(Kind::MissingChatTemplate, "chat template", "this model has none");
    throw TokenizerError(Kind::Unsupported, "chat template", "templates of sentencepiece models are not supported");
}

}  // namespace quarn
