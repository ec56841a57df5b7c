/*
 * Builds a byte-level BPE tokenizer description in memory from a short recipe and looks up the ids
 * it assigns. byteLevel() turns raw bytes into the printable characters used as vocabulary keys,
 * with utf8() encoding each one. bpeTokenizerJSON() numbers the tokens, and bpeTokenId() builds
 * the same JSON again to read an id from it, so the two cannot disagree.
 */
#include "support/BPETokenizerFiles.hpp"

#include <stdexcept>

namespace quarn::test {
namespace {

// Handles code points of one or two UTF-8 bytes, which is enough for the table. U+0120 becomes C4
// A0.
std::string utf8(unsigned code) {
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else {  // the table never goes past U+0143
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

}  // namespace

std::string byteLevel(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Printable Latin-1 stands for itself; the other 68 bytes take
        // U+0100 onwards in byte order.
        const bool printable = (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE;
        unsigned code = b;
        // The bytes left over form three ranges: 00 to 20 take offsets 0 to 32, 7F to A0 take 33
        // to 66, and AD takes 67. A space (20) thus becomes U+0120, 7F becomes U+0121 and AD
        // becomes U+0143.
        if (!printable) code = 0x100 + (b <= 0x20 ? b : b <= 0xA0 ? b - 0x7F + 33 : 67);
        out += utf8(code);
    }
    return out;
}

nlohmann::json bpeTokenizerJSON(const BPETokenizerRecipe& recipe) {
    nlohmann::json vocab = nlohmann::json::object();
    for (unsigned b = 0; b < 256; ++b) vocab[byteLevel(std::string(1, static_cast<char>(b)))] = b;
    nlohmann::json merges = nlohmann::json::array();
    int next = 256;
    for (const auto& [left, right] : recipe.merges) {
        merges.push_back(byteLevel(left) + " " + byteLevel(right));
        // Two merges may give the same string; both stay in the merge list, but they share the
        // first one's id. With the merges a+b and ab+c the ids are 256 and 257, and the first
        // added token gets 258.
        if (!vocab.contains(byteLevel(left + right))) vocab[byteLevel(left + right)] = next++;
    }
    nlohmann::json added = nlohmann::json::array();
    for (const auto& token : recipe.specialTokens) {
        added.push_back({{"id", next}, {"content", token}, {"single_word", false}, {"lstrip", false}, {"rstrip", false},
                         {"normalized", false}, {"special", true}});
        // Added tokens are stored as literal text, not byte-mapped, and the id must match the one
        // put into the added list just above.
        vocab[token] = next++;
    }
    return {{"version", "1.0"},
            {"truncation", nullptr},
            {"padding", nullptr},
            {"added_tokens", added},
            {"normalizer", nullptr},
            {"pre_tokenizer",
             {{"type", "Sequence"},
              {"pretokenizers",
               {{{"type", "Digits"}, {"individual_digits", true}},
                {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", true}}}}}},
            {"post_processor", {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"trim_offsets", false}, {"use_regex", true}}},
            {"decoder", {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"trim_offsets", true}, {"use_regex", true}}},
            {"model",
             {{"type", "BPE"},
              {"dropout", nullptr},
              {"unk_token", nullptr},
              {"continuing_subword_prefix", nullptr},
              {"end_of_word_suffix", nullptr},
              {"fuse_unk", false},
              {"byte_fallback", false},
              {"vocab", vocab},
              {"merges", merges}}}};
}

int bpeTokenId(const BPETokenizerRecipe& recipe, std::string_view token) {
    const auto json = bpeTokenizerJSON(recipe);
    const auto& vocab = json["model"]["vocab"];
    // Added tokens are compared first and unmapped, because byteLevel() would alter one that holds
    // a space or a non-ASCII character.
    for (const auto& special : recipe.specialTokens)
        if (special == token) return vocab[special].get<int>();
    const std::string mapped = byteLevel(token);
    // The lookup below is on a const object, where a missing key is undefined behaviour, so
    // absence has to be caught here.
    if (!vocab.contains(mapped)) throw std::runtime_error("no token " + std::string(token));
    return vocab[mapped].get<int>();
}

}  // namespace quarn::test
