/*
 * Turns text into token ids and back by byte-level BPE, set up from a model folder's
 * tokenizer.json. fromFolder() fills the tables once, in an order that later readers depend on,
 * and throws on settings it does not support instead of producing different ids. encode() cuts the
 * text at added tokens and passes what lies between to appendText(), which splits it by the
 * pre-tokenizer steps and lets appendPiece() merge each piece into vocabulary tokens. decode()
 * goes back through the id table. The encoding and decoding methods are const and work from the
 * tables filled at load.
 */
#include "Platform/Tokenizers/ByteLevelBPETokenizer.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>

#include "Platform/Tokenizers/ByteLevelText.hpp"
#include "Platform/Tokenizers/TokenizerError.hpp"

namespace quarn {
namespace {

using Kind = TokenizerError::Kind;
using Element = JsonDocument::Element;

// Size limits handed to JsonDocument::read: 64 MiB for tokenizer.json, 16 MiB for each of the two
// small settings files.
constexpr std::size_t kMaxTokenizerBytes = 64u << 20;
constexpr std::size_t kMaxSettingsBytes = 16u << 20;
// Keeps pair keys distinct: without it, "a" + "bc" and "ab" + "c" would both be "abc" and share
// one rank.
constexpr char kMergeSeparator = '\xff';  // never inside a UTF-8 token

// A step without a type yields "", which equals no supported name, so the callers reject it as
// unsupported.
std::string typeOf(Element step) { return JsonDocument::string(step, "type").value_or(""); }

// An explicit JSON null, as in "normalizer": null, means the same as a missing key.
bool isAbsent(std::optional<Element> value) { return !value || value->is_null(); }

JsonDocument readJson(const std::filesystem::path& file, std::size_t maxBytes) {
    try {
        return JsonDocument::read(file, maxBytes);
    } catch (const JsonError& error) {
        // Callers then have one error type to handle, and it names the file.
        throw TokenizerError(Kind::Corrupt, file.string(), error.what());
    }
}

// A token name given as a text or as {"content": text}.
std::optional<std::string> tokenName(Element root, const char* key) {
    auto value = JsonDocument::member(root, key);
    if (!value) return std::nullopt;
    std::string_view text;
    // simdjson's get() returns an error code, so `!` means success. This holds for the other get()
    // calls in these readers.
    if (!value->get_string().get(text)) return std::string(text);
    return JsonDocument::string(*value, "content");
}

std::int32_t tokenId(Element value, const std::string& context) {
    std::int64_t id = 0;
    // The range is checked before the cast: 2147483648 is refused instead of wrapping to a
    // negative id.
    if (value.get_int64().get(id) || id < 0 || id > std::numeric_limits<std::int32_t>::max())
        throw TokenizerError(Kind::Corrupt, context, "a token id is not a non-negative integer");
    return static_cast<std::int32_t>(id);
}

// Looks at the byte just before `at` when `before` is set, else at the byte at `at`. Either end of
// the text counts as no word character, so a single-word token may stand there. For a single-word
// "cat", the "s" in "cats" prevents the match, while the "." in "cat." allows it.
bool isWordCharacter(std::string_view text, std::size_t at, bool before) {
    if (before ? at == 0 : at >= text.size()) return false;
    const auto byte = static_cast<unsigned char>(text[before ? at - 1 : at]);
    if (byte >= 0x80) return true;  // a letter of another script, most likely; never a boundary
    return u_isalnum(byte) || byte == '_';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::unique_ptr<ByteLevelBPETokenizer> ByteLevelBPETokenizer::fromFolder(const std::filesystem::path& folder, bool hasChatTemplate) {
    const auto file = folder / "tokenizer.json";
    const std::string context = file.string();
    if (!std::filesystem::is_regular_file(file)) throw TokenizerError(Kind::NotFound, folder.string(), "no tokenizer.json");
    const JsonDocument document = readJson(file, kMaxTokenizerBytes);
    const Element root = document.root();
    if (!root.is_object()) throw TokenizerError(Kind::Corrupt, context, "not a JSON object");
    std::unique_ptr<ByteLevelBPETokenizer> tokenizer(new ByteLevelBPETokenizer());
    tokenizer->hasChatTemplate_ = hasChatTemplate;
    const auto model = JsonDocument::member(root, "model");
    if (!model || !model->is_object()) throw TokenizerError(Kind::Corrupt, context, "no \"model\"");
    // The model comes first: the later readers look up names in its vocabulary, and
    // readAddedTokens() writes its names over the model's in the id table.
    tokenizer->readModel(*model, context);
    if (auto added = JsonDocument::member(root, "added_tokens"); !isAbsent(added)) tokenizer->readAddedTokens(*added, context);
    if (auto normalizer = JsonDocument::member(root, "normalizer"); !isAbsent(normalizer))
        throw TokenizerError(Kind::Unsupported, context, "normalizer \"" + typeOf(*normalizer) + "\" is not supported");
    auto preTokenizer = JsonDocument::member(root, "pre_tokenizer");
    if (isAbsent(preTokenizer)) throw TokenizerError(Kind::Unsupported, context, "a byte-level tokenizer needs a pre-tokenizer");
    // Required, unlike the other parts: without any step, appendText() would not map bytes to the
    // vocabulary's alphabet.
    tokenizer->readPreTokenizer(*preTokenizer, context);
    // Must follow the vocabulary and the added tokens, since the template's names are resolved to
    // ids here.
    if (auto post = JsonDocument::member(root, "post_processor"); !isAbsent(post)) tokenizer->readPostProcessor(*post, context);
    // decode() undoes the byte mapping whatever this says, so a ByteLevel decoder or none at all
    // is accepted.
    if (auto decoder = JsonDocument::member(root, "decoder"); !isAbsent(decoder) && typeOf(*decoder) != "ByteLevel")
        throw TokenizerError(Kind::Unsupported, context, "decoder \"" + typeOf(*decoder) + "\" is not supported");
    // Comes last because its unknown token is a fallback, looked up among vocabulary and added
    // tokens alike.
    tokenizer->readSpecialTokenNames(folder);
    return tokenizer;
}

// Fills the vocabulary in both directions and the merge ranks. Options that would change the
// resulting ids are refused unless they are absent or set to a value without effect, such as an
// empty affix or a dropout of 0.
void ByteLevelBPETokenizer::readModel(Element model, const std::string& context) {
    if (const auto type = typeOf(model); type != "BPE")
        throw TokenizerError(Kind::Unsupported, context, "model \"" + type + "\" is not supported");
    if (JsonDocument::boolean(model, "byte_fallback").value_or(false))
        throw TokenizerError(Kind::Unsupported, context, "byte_fallback is not supported");
    for (const char* affix : {"continuing_subword_prefix", "end_of_word_suffix"})
        if (!JsonDocument::string(model, affix).value_or("").empty())
            throw TokenizerError(Kind::Unsupported, context, std::string(affix) + " is not supported");
    if (JsonDocument::number(model, "dropout").value_or(0.0) != 0.0)
        throw TokenizerError(Kind::Unsupported, context, "BPE dropout is not supported");
    ignoreMerges_ = JsonDocument::boolean(model, "ignore_merges").value_or(false);

    simdjson::dom::object vocabulary;
    if (!JsonDocument::member(model, "vocab") || model["vocab"].get_object().get(vocabulary))
        throw TokenizerError(Kind::Corrupt, context, "model has no \"vocab\" object");
    for (auto entry : vocabulary) {
        const std::int32_t id = tokenId(entry.value, context);
        vocabulary_[std::string(entry.key)] = id;
        // If two names share an id, both encode to it, but decoding gives the one listed later.
        tokens_[id] = std::string(entry.key);
    }
    simdjson::dom::array merges;
    if (!JsonDocument::member(model, "merges") || model["merges"].get_array().get(merges))
        throw TokenizerError(Kind::Corrupt, context, "model has no \"merges\" list");
    // A merge's place in the list is its priority: 0 is applied before 1.
    std::size_t rank = 0;
    for (auto merge : merges) {
        std::string_view left, right, joined;
        simdjson::dom::array pair;
        // Merges come either as one text, "a b", or as a list, ["a", "b"]. The text form is cut at
        // its first space; further spaces stay in the right part.
        if (!merge.get_string().get(joined)) {  // "left right"
            const auto space = joined.find(' ');
            if (space == std::string_view::npos) throw TokenizerError(Kind::Corrupt, context, "a merge is not two tokens");
            left = joined.substr(0, space), right = joined.substr(space + 1);
        } else if (merge.get_array().get(pair) || pair.size() != 2 || pair.at(0).get_string().get(left) ||
                   pair.at(1).get_string().get(right)) {
            throw TokenizerError(Kind::Corrupt, context, "a merge is not two tokens");
        }
        // A repeated pair keeps its first, better rank. rank++ runs even then, so the ranks still
        // equal the positions in the list.
        mergeRanks_.try_emplace(std::string(left) + kMergeSeparator + std::string(right), rank++);
    }
    // Added tokens are not loaded yet, so only the vocabulary is searched. If the name is not
    // there, unknownId_ stays empty and readSpecialTokenNames() may still set it.
    if (auto unknown = JsonDocument::string(model, "unk_token")) unknownId_ = tokenToId(*unknown);
}

// Collects the tokens that encode() matches literally in the text before any splitting. Contents
// of equal length keep the order of the list, because the sort is stable.
void ByteLevelBPETokenizer::readAddedTokens(Element list, const std::string& context) {
    simdjson::dom::array tokens;
    if (list.get_array().get(tokens)) throw TokenizerError(Kind::Corrupt, context, "\"added_tokens\" is not a list");
    for (auto entry : tokens) {
        AddedToken token;
        const auto id = JsonDocument::member(entry, "id");
        const auto content = JsonDocument::string(entry, "content");
        // Empty content must be refused: it would match at every position without moving encode()
        // forward, and its loop would not end.
        if (!id || !content || content->empty()) throw TokenizerError(Kind::Corrupt, context, "an added token lacks its id or content");
        token.id = tokenId(*id, context);
        token.content = *content;
        token.special = JsonDocument::boolean(entry, "special").value_or(false);
        token.lstrip = JsonDocument::boolean(entry, "lstrip").value_or(false);
        token.rstrip = JsonDocument::boolean(entry, "rstrip").value_or(false);
        token.singleWord = JsonDocument::boolean(entry, "single_word").value_or(false);
        // Lets decode() and idToToken() find ids outside the vocabulary; for an id that is in
        // both, the added content replaces the vocabulary's name.
        tokens_[token.id] = token.content;
        added_.push_back(std::move(token));
    }
    // Longest first, so the first match at a position is the longest.
    std::stable_sort(added_.begin(), added_.end(),
                     [](const AddedToken& a, const AddedToken& b) { return a.content.size() > b.content.size(); });
}

// Flattens nested Sequences into steps_ by recursion, keeping their order, which is the order
// appendText() applies them in.
void ByteLevelBPETokenizer::readPreTokenizer(Element step, const std::string& context) {
    const std::string type = typeOf(step);
    if (type == "Sequence") {
        simdjson::dom::array steps;
        if (step["pretokenizers"].get_array().get(steps))
            throw TokenizerError(Kind::Corrupt, context, "a Sequence pre-tokenizer without \"pretokenizers\"");
        for (auto inner : steps) readPreTokenizer(inner, context);
    } else if (type == "Digits") {
        steps_.push_back({PreTokenizerStep::Kind::Digits, JsonDocument::boolean(step, "individual_digits").value_or(false)});
    } else if (type == "ByteLevel") {
        // After the kind, the values are individual digits (unused for this kind), prefix space
        // and regex; the last two are on when the file leaves them out.
        steps_.push_back({PreTokenizerStep::Kind::ByteLevel, false, JsonDocument::boolean(step, "add_prefix_space").value_or(true),
                          JsonDocument::boolean(step, "use_regex").value_or(true)});
    } else {
        throw TokenizerError(Kind::Unsupported, context, "pre-tokenizer \"" + type + "\" is not supported");
    }
}

// Builds template_, the frame encode() puts around the ids: an empty element marks where the text
// goes, a number is a fixed token. With a token of id 1 before the Sequence, ids 5, 6 become 1, 5,
// 6. Only the "single" template is read.
void ByteLevelBPETokenizer::readPostProcessor(Element processor, const std::string& context) {
    const std::string type = typeOf(processor);
    if (type == "ByteLevel") return;  // offsets only: the ids stay as they are
    if (type != "TemplateProcessing")
        throw TokenizerError(Kind::Unsupported, context, "post-processor \"" + type + "\" is not supported");
    simdjson::dom::array single;
    if (processor["single"].get_array().get(single))
        throw TokenizerError(Kind::Corrupt, context, "TemplateProcessing without a \"single\" template");
    for (auto piece : single) {
        if (JsonDocument::member(piece, "Sequence")) {
            template_.push_back(std::nullopt);
            continue;
        }
        const auto special = JsonDocument::member(piece, "SpecialToken");
        const auto name = special ? JsonDocument::string(*special, "id") : std::nullopt;
        const auto id = name ? tokenToId(*name) : std::nullopt;
        // Reached by a piece of another kind, a missing name or an unknown one alike, so a bad
        // template fails at load and not during encode().
        if (!id) throw TokenizerError(Kind::Corrupt, context, "a post-processing template names an unknown token");
        template_.push_back(*id);
    }
}

void ByteLevelBPETokenizer::readSpecialTokenNames(const std::filesystem::path& folder) {
    for (const char* name : {"special_tokens_map.json", "tokenizer_config.json"}) {  // the later file wins
        const auto file = folder / name;
        // Both files are optional.
        if (!std::filesystem::exists(file)) continue;
        const JsonDocument document = readJson(file, kMaxSettingsBytes);
        const Element root = document.root();
        if (!root.is_object()) throw TokenizerError(Kind::Corrupt, file.string(), "not a JSON object");
        // Assigned only when found, so a later file that lacks a name leaves the earlier file's
        // value in place.
        if (auto bos = tokenName(root, "bos_token")) bos_ = bos;
        if (auto eos = tokenName(root, "eos_token")) eos_ = eos;
        if (auto unknown = tokenName(root, "unk_token")) unknown_ = unknown;
        if (auto pad = tokenName(root, "pad_token")) pad_ = pad;
    }
    // The model's own unknown token takes precedence over the one named in the settings.
    if (unknown_ && !unknownId_) unknownId_ = tokenToId(*unknown_);
}

// Empty when the symbol is not in the vocabulary and the model has no unknown token; appendPiece()
// then throws.
std::optional<std::int32_t> ByteLevelBPETokenizer::idOfSymbol(const std::string& symbol) const {
    if (auto it = vocabulary_.find(symbol); it != vocabulary_.end()) return it->second;
    return unknownId_;
}

// Merges one piece the BPE way: start from single characters and keep joining the adjacent pair
// with the lowest rank until no pair has one. With "b c" at rank 0 and "a b" at rank 1, "abc"
// becomes "a", "bc" and stops there unless "a bc" is a merge too.
void ByteLevelBPETokenizer::appendPiece(const std::string& mapped, std::vector<std::int32_t>& ids) const {
    // With ignore_merges, a piece that is a vocabulary entry as a whole is taken directly; any
    // other piece is still merged below.
    if (ignoreMerges_)
        if (auto it = vocabulary_.find(mapped); it != vocabulary_.end()) return ids.push_back(it->second);
    std::vector<std::string> symbols;  // one per character to start with
    for (std::size_t at = 0; at < mapped.size();) {
        // UTF-8 continuation bytes (10xxxxxx) stay with their lead byte, so U+0120, stored as C4
        // A0, is one symbol. Splitting it would produce keys that no merge has.
        std::size_t length = 1;
        while (at + length < mapped.size() && (static_cast<unsigned char>(mapped[at + length]) & 0xC0) == 0x80) ++length;
        symbols.push_back(mapped.substr(at, length));
        at += length;
    }
    while (symbols.size() > 1) {
        // The largest value stands for "no pair found". The strict comparison keeps the leftmost
        // of equal pairs: with the merge "a a", "aaa" becomes "aa", "a".
        std::size_t best = 0, bestRank = std::numeric_limits<std::size_t>::max();
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i)
            if (auto it = mergeRanks_.find(symbols[i] + kMergeSeparator + symbols[i + 1]);
                it != mergeRanks_.end() && it->second < bestRank)
                best = i, bestRank = it->second;
        if (bestRank == std::numeric_limits<std::size_t>::max()) break;
        // Each pass shortens the list by one symbol, so the loop ends. Since it rescans all pairs
        // each time, the cost grows quadratically with the piece's length.
        symbols[best] += symbols[best + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    for (const auto& symbol : symbols) {
        const auto id = idOfSymbol(symbol);
        if (!id) throw TokenizerError(Kind::Corrupt, "encode", "no vocabulary entry for a piece and no unknown token");
        ids.push_back(*id);
    }
}

// Encodes text that contains no matched added token. Each step splits every piece left by the step
// before it, and the resulting pieces are merged separately, so no token spans two of them.
void ByteLevelBPETokenizer::appendText(std::string_view text, std::vector<std::int32_t>& ids) const {
    std::vector<std::string> pieces{std::string(text)};
    // Only remembers that a ByteLevel step occurred. The mapping itself waits until after the
    // loop, so later steps still see the original characters and the bytes are mapped once even
    // with several such steps.
    bool mapped = false;
    for (const auto& step : steps_) {
        std::vector<std::string> next;
        for (const auto& piece : pieces) {
            if (step.kind == PreTokenizerStep::Kind::Digits) {
                for (auto part : ByteLevelText::splitDigits(piece, step.individualDigits)) next.emplace_back(part);
                continue;
            }
            // Applies to each piece, not just the first: if a Digits step has cut "ab12" into "ab"
            // and "12", both get a space in front.
            const std::string prefixed = step.addPrefixSpace && !piece.starts_with(' ') ? " " + piece : piece;
            if (!step.useRegex) {
                next.push_back(prefixed);
                continue;
            }
            for (auto part : ByteLevelText::splitPattern(prefixed)) next.emplace_back(part);
        }
        pieces = std::move(next);
        mapped = mapped || step.kind == PreTokenizerStep::Kind::ByteLevel;
    }
    for (const auto& piece : pieces) appendPiece(mapped ? ByteLevelText::mapBytes(piece) : piece, ids);
}

// Scans for added tokens and encodes the stretches between them. plainStart is the first byte not
// yet turned into ids. In "Hi <x> you", where "<x>" strips on both sides, the match is at 3,
// plainEnd moves back to 2 and after moves on to 7, so "Hi", the token and "you" are encoded and
// both spaces vanish.
std::vector<std::int32_t> ByteLevelBPETokenizer::encode(const std::string& text, bool addSpecialTokens) const {
    std::vector<std::int32_t> ids;
    std::size_t plainStart = 0;
    std::string_view view(text);
    for (std::size_t at = 0; at < view.size();) {
        const AddedToken* match = nullptr;
        // The list is sorted longest first, so the first hit is the longest. A longer token
        // rejected by its single-word rule leaves the shorter ones a chance.
        for (const auto& token : added_)
            if (view.substr(at).starts_with(token.content) &&
                (!token.singleWord ||
                 (!isWordCharacter(view, at, true) && !isWordCharacter(view, at + token.content.size(), false)))) {
                match = &token;
                break;
            }
        if (!match) {
            ++at;
            continue;
        }
        std::size_t plainEnd = at, after = at + match->content.size();
        // Stops at plainStart, so it cannot reach back into bytes that are already encoded.
        if (match->lstrip)
            while (plainEnd > plainStart && isSpace(view[plainEnd - 1])) --plainEnd;
        if (match->rstrip)
            while (after < view.size() && isSpace(view[after])) ++after;
        // The text before the token goes first to keep the ids in order; an empty stretch, as
        // between two adjacent tokens, is skipped.
        if (plainEnd > plainStart) appendText(view.substr(plainStart, plainEnd - plainStart), ids);
        ids.push_back(match->id);
        plainStart = at = after;
    }
    if (plainStart < view.size()) appendText(view.substr(plainStart), ids);
    // The frame goes around the whole result once, not around each stretch. An empty text still
    // gets the template's fixed tokens.
    if (!addSpecialTokens || template_.empty()) return ids;
    std::vector<std::int32_t> framed;
    for (const auto& piece : template_) {
        if (piece)
            framed.push_back(*piece);
        else
            framed.insert(framed.end(), ids.begin(), ids.end());
    }
    return framed;
}

// Goes by the "special" flag alone; an added token without it survives decode() even when special
// tokens are skipped.
bool ByteLevelBPETokenizer::isSpecial(std::int32_t id) const {
    return std::any_of(added_.begin(), added_.end(), [id](const AddedToken& t) { return t.special && t.id == id; });
}

// Gathers the bytes of all tokens before converting to UTF-8, because one character may be spread
// over several: "é" is C3 A9, and its two bytes can come from two tokens. Ids without an entry are
// passed over silently.
std::string ByteLevelBPETokenizer::decode(const std::vector<std::int32_t>& ids, bool skipSpecialTokens) const {
    std::string bytes;
    for (std::int32_t id : ids) {
        if (skipSpecialTokens && isSpecial(id)) continue;
        if (auto it = tokens_.find(id); it != tokens_.end()) ByteLevelText::appendUnmapped(it->second, bytes);
    }
    return ByteLevelText::lossyUtf8(bytes);
}

// Added tokens are searched first, so their id wins when the vocabulary holds the same name under
// another one.
std::optional<std::int32_t> ByteLevelBPETokenizer::tokenToId(const std::string& token) const {
    for (const auto& added : added_)
        if (added.content == token) return added.id;
    if (auto it = vocabulary_.find(token); it != vocabulary_.end()) return it->second;
    return std::nullopt;
}

// Gives the name as stored in the file, still in the byte-mapped alphabet for vocabulary entries;
// decode() is the way to readable text.
std::optional<std::string> ByteLevelBPETokenizer::idToToken(std::int32_t id) const {
    if (auto it = tokens_.find(id); it != tokens_.end()) return it->second;
    return std::nullopt;
}

// Throws in either case and ignores its arguments. The kind of error tells the caller whether the
// model has no template or has one that must be rendered elsewhere, according to the flag given to
// fromFolder().
std::vector<std::int32_t> ByteLevelBPETokenizer::applyChatTemplate(const std::vector<Message>&, const std::vector<std::string>&,
                                                                   const std::map<std::string, std::string>&) const {
    if (!hasChatTemplate_) throw TokenizerError(Kind::MissingChatTemplate, "chat template", "this model has none");
    throw TokenizerError(Kind::Unsupported, "chat template", "the model runtime renders this model's template");
}

}  // namespace quarn
