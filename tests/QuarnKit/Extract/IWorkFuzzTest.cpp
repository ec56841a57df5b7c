// Mutated inputs for the iWork decoders: thousands of damaged blocks, messages,
// streams and archive files, run under the sanitizers. Each must come back
// without a crash or an out-of-bounds read, hand out only ranges inside its
// input, and hold its output to the bound its contract gives.
#include <gtest/gtest.h>

#include <random>
#include <snappy.h>
#include <string>
#include <vector>

#include "QuarnKit/Extract/IWA.hpp"
#include "QuarnKit/Extract/IWork.hpp"
#include "QuarnKit/Extract/Proto.hpp"
#include "QuarnKit/Extract/Snappy.hpp"
#include "support/IWAWriter.hpp"
#include "support/ProtoWriter.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace W = test::IWAWriter;

// Used by the tests that work in memory; the one that writes packages to disk runs 300 rounds
// instead.
constexpr int kRounds = 3000;
// About a million bytes, far above the samples of a few kilobytes, so undamaged input is not
// stopped by it.
constexpr std::size_t kFuzzTextLimit = 1 << 20;

// Damages a copy of `input` in one to four ways, chosen by `rng`.
std::string mutated(std::string input, std::mt19937& rng) {
    // Holds values at the edges of a varint byte: 0x7F is the largest that ends one, 0x80 has only
    // the continuation bit set.
    static const char kSpecial[] = {'\0', '\x01', '\x7F', '\x80', '\xFF', '\x02', '\x03', '\x0A'};
    // Gives an index from 0 to n - 1, and 0 when n is 0, which avoids a division by zero on input
    // that earlier edits have emptied.
    auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::size_t(rng() % n); };
    const int edits = 1 + int(rng() % 4);
    for (int i = 0; i < edits; ++i) {
        switch (rng() % 6) {
        case 0:
            // Flips a single bit.
            if (!input.empty()) input[pick(input.size())] ^= char(1 << (rng() % 8));
            break;
        case 1:
            if (!input.empty()) input[pick(input.size())] = kSpecial[rng() % sizeof kSpecial];
            break;
        case 2:
            // The new size runs from 0 to the old one, so this cuts the tail, empties the input or
            // leaves it alone.
            input.resize(pick(input.size() + 1));
            break;
        case 3: {
            // Repeats a piece of up to 64 bytes at another place. On empty input both numbers are
            // 0 and an empty piece is inserted.
            std::size_t from = pick(input.size());
            std::size_t length = pick(std::min<std::size_t>(64, input.size() - from) + 1);
            input.insert(pick(input.size() + 1), input.substr(from, length));
            break;
        }
        case 4:
            // Inserts a run of 1 to 8 equal bytes, which shifts what follows away from the lengths
            // that describe it.
            input.insert(pick(input.size() + 1), 1 + pick(8), char(rng()));
            break;
        default:
            // Removes up to 16 bytes; erase itself stops at the end of the string.
            if (!input.empty()) input.erase(pick(input.size()), 1 + pick(16));
            break;
        }
    }
    return input;
}

// Yields 600 to 609 bytes, as the longest word with its space is 10. Two of the words hold
// multi-byte characters, one of them the line separator U+2028, so damage can also split a
// character.
std::string sampleText(std::mt19937& rng) {
    static const char* kWords[] = {"budget", "Quarterly", "report", "caf\xC3\xA9", "\xE2\x80\xA8", "slides", "notes"};
    std::string text;
    while (text.size() < 600) text += std::string(kWords[rng() % 7]) + " ";
    return text;
}

// Two archives, so that damage to the first can throw off where the second is looked for. The type
// 1 message adds fixed-width and varint fields to the length-delimited ones of the text messages.
std::string sampleStream(std::mt19937& rng) {
    return W::archive({{2001, W::textMessage({sampleText(rng), "second string"})},
                       {6005, W::textListMessage({{"cell one", "cell two"}, {sampleText(rng)}})},
                       {1, test::ProtoWriter().fixed64(1, 7).fixed32(2, 9).varint(3, 1).str()}}) +
           W::archive({{2001, W::textMessage({"next archive"})}});
}

// Uses the real library, whose blocks refer back to repeated words with copies, where a
// literal-only block would leave that path untried.
std::string compressed(const std::string& data) {
    std::string block;
    snappy::Compress(data.data(), data.size(), &block);
    return block;
}

// The result of decoding is ignored, since failure is a fair answer to damage. Only the output is
// checked.
TEST(IWorkFuzz, SnappyDecodeStaysInBounds) {
    std::mt19937 rng(1);
    for (int round = 0; round < kRounds; ++round) {
        std::string block = mutated(compressed(sampleStream(rng)), rng);
        // Starts half the rounds with 100 bytes already in the output, as when a file's earlier
        // blocks have been decoded into it.
        std::string out(rng() % 2 ? 0 : 100, 'p');
        const std::size_t before = out.size();
        (void)Snappy::decode(block, 0, block.size(), out, kFuzzTextLimit);
        // The allowance above the limit is the size of the block, as literals cannot yield more
        // bytes than they take from it.
        ASSERT_LE(out.size(), kFuzzTextLimit + block.size()) << "round " << round;
        // Decoding may only append: the bytes that were there before must be unchanged.
        ASSERT_EQ(out.compare(0, before, std::string(before, 'p')), 0) << "round " << round;
    }
}

// Walks a message and, as the reader does, the values inside it.
void walkTwoLevels(std::string_view bytes, std::size_t start, std::size_t end, int depth) {
    // An ASSERT returns only from the lambda it stands in, so after a failure the walk itself goes
    // on.
    Proto::walk(
        bytes, start, end, [](std::uint64_t field, std::uint64_t) { ASSERT_GT(field, 0u); },
        [&](std::uint64_t, std::size_t from, std::size_t to) {
            // Offsets count from the start of the whole message at each depth, so an inner range
            // must lie within the outer one.
            ASSERT_LE(start, from);
            ASSERT_LE(from, to);
            ASSERT_LE(to, end);
            // Called with depth 0, this walks the message and two levels inside it. Plain text is
            // walked as if it were a message too, which gives the walker more malformed input.
            if (depth < 2) walkTwoLevels(bytes, from, to, depth + 1);
        });
}

TEST(IWorkFuzz, ProtoWalkStaysInBounds) {
    std::mt19937 rng(2);
    for (int round = 0; round < kRounds; ++round) {
        std::string message = mutated(W::textListMessage({{sampleText(rng), "x"}, {"y"}}), rng);
        SCOPED_TRACE(round);
        walkTwoLevels(message, 0, message.size(), 0);
        // May equal the size, so reading a varint at the very end is tried as well.
        std::size_t position = rng() % (message.size() + 1);
        (void)Proto::varint(message, position, message.size());
        ASSERT_LE(position, message.size());
    }
}

TEST(IWorkFuzz, ArchivesAndInflateStayInBounds) {
    std::mt19937 rng(3);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::string stream = mutated(sampleStream(rng), rng);
        // The damaged stream goes in directly, without compression, so the damage reaches the
        // header parsing instead of being stopped by inflate.
        IWA::archives(stream, [&](std::uint64_t, std::size_t start, std::size_t end) {
            ASSERT_LE(start, end);
            ASSERT_LE(end, stream.size());
        });
        std::string file = mutated(W::file(sampleStream(rng), 200), rng);
        auto inflated = IWA::inflate(file, kFuzzTextLimit);
        // Having no result is allowed; a result is held to the limit plus the size of the file.
        if (inflated) {
            ASSERT_LE(inflated->size(), kFuzzTextLimit + file.size());
        }
    }
}

TEST(IWorkFuzz, DamagedPackagesReadWithoutHarm) {
    std::mt19937 rng(4);
    test::TempDir dir;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // Each round gets a package of its own, so no file of an earlier round is read again.
        auto package = dir.path() / ("Doc" + std::to_string(round) + ".pages");
        dir.write(package / "Index/Document.iwa", mutated(W::file(sampleStream(rng), 300), rng));
        dir.write(package / "Index/Slide-1.iwa", mutated(W::chunk(compressed(sampleStream(rng))), rng));
        auto contents = IWork::read(package, 2000);
        ASSERT_TRUE(contents);  // the slide entry alone makes a result
        // A slide is counted by the name of its file, so damage to the contents leaves the count
        // at 1.
        EXPECT_EQ(contents->slideCount, 1);
    }
}

}  // namespace
}  // namespace quarn
