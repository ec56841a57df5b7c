/*
 * Checks the hasher's hex digest against known SHA-256 results and checks that splitting the input
 * changes nothing; digestOf feeds the pieces in order to a fresh hasher and reads the digest once
 * at the end.
 */
#include "Platform/Crypto/SHA256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

std::string digestOf(std::initializer_list<std::string_view> pieces) {
    SHA256 digest;
    for (std::string_view piece : pieces) digest.update(piece);
    return digest.hexDigest();
}

TEST(SHA256, MatchesTheStandardTestVectors) {
    EXPECT_EQ(digestOf({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digestOf({"abc"}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digestOf({"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"}),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(SHA256, PiecesDigestLikeTheirConcatenation) {
    EXPECT_EQ(digestOf({"a", "", "bc"}), digestOf({"abc"}));
    const std::string zeros(1'000'000, '\0');
    // The split leaves 3 and 999,997 bytes, so the second update starts in the middle of a 64-byte
    // block.
    EXPECT_EQ(digestOf({std::string_view(zeros).substr(0, 3), std::string_view(zeros).substr(3)}),
              digestOf({zeros}));
}

}  // namespace
}  // namespace quarn
