// BPETokenizerFiles: a small byte-level BPE tokenizer.json written by tests:
// the 256 byte characters as ids 0..255, one id per merge result after them
// in merge order, then the added tokens. Pre-tokenizer: digits one by one,
// then the GPT-2 byte-level split, as SmolLM-style models declare it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::test {

// `bytes` with every byte written as GPT-2's printable stand-in character.
std::string byteLevel(std::string_view bytes);

struct BPETokenizerRecipe {
    // Merges in rank order, each side given as plain bytes (mapped here).
    std::vector<std::pair<std::string, std::string>> merges;
    // Added tokens, all special.
    std::vector<std::string> specialTokens;
};

// The tokenizer.json of `recipe`.
nlohmann::json bpeTokenizerJSON(const BPETokenizerRecipe& recipe);

// The id the tokenizer.json of `recipe` gives the merge result or added token
// `token` (plain bytes for merges, the literal text for added tokens).
int bpeTokenId(const BPETokenizerRecipe& recipe, std::string_view token);

}  // namespace quarn::test
