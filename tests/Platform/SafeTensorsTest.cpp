/*
 * Builds small safetensors files on disk, opens them and compares what comes back with what was
 * written. Sound files come from the shared tensor writer, while withHeader wraps hand-written
 * JSON so that a test controls the header exactly. Opening checks the header as a whole; load then
 * checks one tensor's name, shape and data type. Refusals are told apart by the error's kind:
 * Corrupt for contents or shapes that disagree, NotFound for an absent file or tensor, Unsupported
 * for a sound tensor whose type cannot be loaded.
 */
#include "Platform/EmbeddingRuntime/SafeTensors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Platform/EmbeddingRuntime/EmbeddingRuntimeError.hpp"
#include "support/TempDir.hpp"
#include "support/TinyEncoder.hpp"

namespace quarn {
namespace {

using Kind = EmbeddingRuntimeError::Kind;

// Lays out a file as 8 bytes of header length, the JSON, then dataBytes zero bytes. The length is
// copied in the machine's byte order, which matches the format's little-endian field on
// little-endian hosts. With "[]" and 0 the file is 10 bytes long and its length field holds 2.
std::string withHeader(const std::string& json, std::size_t dataBytes) {
    std::string file(8, '\0');
    const std::uint64_t length = json.size();
    std::memcpy(file.data(), &length, 8);
    return file + json + std::string(dataBytes, '\0');
}

TEST(SafeTensorsTest, ReadsFloat32AsViewsAndHalfTypesAsExactCopies) {
    // Values every type holds exactly: normal, negative, largest half, smallest normal half.
    const std::vector<float> values{0.5f, -1.25f, 3.0f, 1024.0f, 6.103515625e-05f, -2.0f};
    const std::map<std::string, test::TensorData> tensors{{"a", {{2, 3}, values}}, {"v", {{3}, {1.0f, 2.0f, 4.0f}}}};
    struct Row {
        test::StoredType type;
        bool view;
    };
    // Only F32 already has the layout of a float in memory, so it can be a view; the two half
    // types have to be widened into storage of their own.
    for (const Row row : {Row{test::StoredType::F32, true}, Row{test::StoredType::F16, false}, Row{test::StoredType::BF16, false}}) {
        SCOPED_TRACE(static_cast<int>(row.type));
        test::TempDir dir;
        test::writeSafeTensors(dir.path() / "m.safetensors", tensors, row.type);
        const auto file = SafeTensors::open(dir.path() / "m.safetensors");
        const Tensor a = file.load("a", {2, 3});
        EXPECT_EQ(a.isView(), row.view);
        ASSERT_EQ(a.rows(), 2u);
        ASSERT_EQ(a.cols(), 3u);
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(a.data()[i], values[i]) << i;
        // A tensor of rank one comes back as a single row, so shape {3} gives 1 row of 3 columns.
        const Tensor v = file.load("v", {3});
        EXPECT_EQ(v.rows(), 1u);
        EXPECT_EQ(v.data()[2], 4.0f);
    }
}

TEST(SafeTensorsTest, ReadsAHalfTensorAgainAfterItsPagesWereReleased) {
    // Many pages of bfloat16, so converting it releases whole pages of the mapping.
    std::vector<float> values(64 * 1024);
    // The values run from -125 to 125 and start again at index 251. Whole numbers this small fit
    // the 8 significant bits of bfloat16, so the comparison below can be exact.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 251) - 125.0f;
    test::TempDir dir;
    test::writeSafeTensors(dir.path() / "m.safetensors", {{"big", {{256, 256}, values}}}, test::StoredType::BF16);
    const auto file = SafeTensors::open(dir.path() / "m.safetensors");
    // The second round converts the same bytes again, so pages released by the first round must
    // still give the file's contents when they are touched once more.
    for (int round = 0; round < 2; ++round) {
        const Tensor big = file.load("big", {256, 256});
        // A step of 997 samples 66 elements across the tensor. A 4 KiB page holds 2048 bfloat16
        // values, so no such page is skipped.
        for (std::size_t i = 0; i < values.size(); i += 997) ASSERT_EQ(big.data()[i], values[i]) << "round " << round << " at " << i;
    }
}

TEST(SafeTensorsTest, FlattensHigherRanksToRowsByTheRest) {
    std::vector<float> kernel(2 * 3 * 2 * 2);
    for (std::size_t i = 0; i < kernel.size(); ++i) kernel[i] = static_cast<float>(i);
    test::TempDir dir;
    test::writeSafeTensors(dir.path() / "m.safetensors", {{"conv", {{2, 3, 2, 2}, kernel}}});
    // The opened file is a temporary that is gone after this statement, so the tensor's data must
    // stay valid without it.
    const Tensor conv = SafeTensors::open(dir.path() / "m.safetensors").load("conv", {2, 3, 2, 2});
    ASSERT_EQ(conv.rows(), 2u);
    ASSERT_EQ(conv.cols(), 12u);
    // Each row holds 3 * 2 * 2 = 12 values, so row 1 covers the values 12 to 23.
    EXPECT_EQ(conv.row(1)[0], 12.0f);
    EXPECT_EQ(conv.row(1)[11], 23.0f);
}

TEST(SafeTensorsTest, DecodesHalfSubnormalsAndSpecials) {
    test::TempDir dir;
    const float tiny = 5.9604644775390625e-08f;  // 2^-24, the smallest half subnormal
    // As half subnormals these values have the fraction bits 1 and 3 with a zero exponent field,
    // so decoding cannot treat them like normal numbers with an implied leading one.
    test::writeSafeTensors(dir.path() / "m.safetensors", {{"s", {{3}, {tiny, 3 * tiny, -0.0f}}}}, test::StoredType::F16);
    const Tensor s = SafeTensors::open(dir.path() / "m.safetensors").load("s", {3});
    EXPECT_EQ(s.data()[0], tiny);
    EXPECT_EQ(s.data()[1], 3 * tiny);
    // -0.0f compares equal to 0.0f, so only the sign bit shows whether the sign was kept.
    EXPECT_TRUE(std::signbit(s.data()[2]));
}

TEST(SafeTensorsTest, LoadChecksNamesAndShapes) {
    test::TempDir dir;
    test::writeSafeTensors(dir.path() / "m.safetensors", {{"a", {{2, 3}, std::vector<float>(6)}}});
    const auto file = SafeTensors::open(dir.path() / "m.safetensors");
    // Both shapes hold six elements, so comparing element counts would let this through. The
    // message must also show the shape that is stored in the file.
    try {
        (void)file.load("a", {3, 2});
        FAIL() << "a transposed shape was accepted";
    } catch (const EmbeddingRuntimeError& error) {
        EXPECT_EQ(error.kind(), Kind::Corrupt);
        EXPECT_NE(std::string(error.what()).find("[2, 3]"), std::string::npos) << error.what();
    }
    try {
        (void)file.load("b", {2, 3});
        FAIL() << "a missing tensor was loaded";
    } catch (const EmbeddingRuntimeError& error) {
        EXPECT_EQ(error.kind(), Kind::NotFound);
    }
}

TEST(SafeTensorsTest, RefusesDamagedFiles) {
    // One damaged file and the error that opening it must raise.
    struct Row {
        const char* name;
        std::string bytes;
        Kind kind;
        std::string says = {};  // in the error's text, when given
    };
    // Read as an unsigned 64-bit number this is 2^64 - 1. Adding the 8 bytes of the length field
    // wraps to 7, which would look as if it fitted in this 10-byte file.
    std::string hugeLength(8, '\xff');
    // Several rows aim at one arithmetic trap. The overflowing shape multiplies 2^32 by 2^32,
    // which wraps to 0 in 64 bits, and the reversed offsets give 0 - 4, which wraps to a huge
    // length. In the three overlap rows each tensor's length agrees with its own shape and type,
    // so only comparing the ranges with each other can refuse them.
    const std::vector<Row> rows{
        {"shorter than the length field", "abc", Kind::Corrupt},
        {"header length past the end", hugeLength + "{}", Kind::Corrupt},
        {"header is not JSON", withHeader("{not json", 0), Kind::Corrupt},
        {"header is an array", withHeader("[]", 0), Kind::Corrupt},
        {"offsets past the data", withHeader(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", 4), Kind::Corrupt},
        {"offsets reversed", withHeader(R"({"a":{"dtype":"F32","shape":[0],"data_offsets":[4,0]}})", 4), Kind::Corrupt},
        {"length differs from shape", withHeader(R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", 8), Kind::Corrupt},
        {"shape overflows", withHeader(R"({"a":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,8]}})", 8), Kind::Corrupt},
        {"entry without dtype", withHeader(R"({"a":{"shape":[1],"data_offsets":[0,4]}})", 4), Kind::Corrupt},
        {"negative size", withHeader(R"({"a":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", 4), Kind::Corrupt},
        {"unknown data type", withHeader(R"({"a":{"dtype":"Q4","shape":[4],"data_offsets":[0,4]}})", 4), Kind::Corrupt},
        {"integer tensor of the wrong length", withHeader(R"({"a":{"dtype":"I64","shape":[2],"data_offsets":[0,8]}})", 8), Kind::Corrupt},
        {"tensors that overlap",
         withHeader(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"b":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}})", 12),
         Kind::Corrupt, "tensors a and b overlap"},
        {"a tensor inside another",
         withHeader(R"({"a":{"dtype":"F32","shape":[4],"data_offsets":[0,16]},"b":{"dtype":"F16","shape":[2],"data_offsets":[4,8]}})", 16),
         Kind::Corrupt, "tensors a and b overlap"},
        {"two names for the same bytes",
         withHeader(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"b":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", 8),
         Kind::Corrupt, "tensors a and b overlap"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        const auto path = dir.write("m.safetensors", row.bytes);
        // Opening alone must throw, since no tensor is loaded here. ADD_FAILURE lets the remaining
        // rows run, where FAIL would leave the test.
        try {
            (void)SafeTensors::open(path);
            ADD_FAILURE() << "accepted";
        } catch (const EmbeddingRuntimeError& error) {
            EXPECT_EQ(error.kind(), row.kind) << error.what();
            // Rows that leave says unset pass here, because searching for an empty string finds it
            // at position 0.
            EXPECT_NE(std::string(error.what()).find(row.says), std::string::npos) << error.what();
        }
    }
}

TEST(SafeTensorsTest, OtherDataTypesAreCheckedButNotLoaded) {
    // BERT checkpoints carry an int64 position_ids buffer beside the weights.
    test::TempDir dir;
    // Two int64 values fill bytes 0 to 16 and two floats fill 16 to 24. The ranges meet at 16
    // without overlapping, which must be accepted.
    const auto path = dir.write("m.safetensors", withHeader(R"({"embeddings.position_ids":{"dtype":"I64","shape":[1,2],"data_offsets":[0,16]},)"
                                                              R"("w":{"dtype":"F32","shape":[2],"data_offsets":[16,24]}})",
                                                              24));
    const auto file = SafeTensors::open(path);
    EXPECT_EQ(file.load("w", {2}).size(), 2u);
    // The file is sound, so the refusal comes from load, not from open, and its kind is
    // Unsupported rather than Corrupt.
    try {
        (void)file.load("embeddings.position_ids", {1, 2});
        FAIL();
    } catch (const EmbeddingRuntimeError& error) {
        EXPECT_EQ(error.kind(), Kind::Unsupported);
    }
}

TEST(SafeTensorsTest, MissingFileIsNotFound) {
    test::TempDir dir;
    try {
        (void)SafeTensors::open(dir.path() / "absent.safetensors");
        FAIL();
    } catch (const EmbeddingRuntimeError& error) {
        EXPECT_EQ(error.kind(), Kind::NotFound);
    }
}

}  // namespace
}  // namespace quarn
