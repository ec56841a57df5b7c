// Checksum: a fast 64-bit checksum of bytes, for files the system keeps
// beside its database (snapshots): it finds damage, not tampering.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarn {

// Eight independent lanes (so that it keeps up with memory), each a
// multiply-rotate round per 8 bytes. Data is added in pieces of at most kPiece
// bytes, each piece ending with its own tail, so a reader can add each piece
// as it arrives.
class Checksum {
public:
    static constexpr std::size_t kPiece = std::size_t{1} << 20;

    void add(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        std::size_t i = 0;
        for (; i + 64 <= size; i += 64) {
            for (std::size_t lane = 0; lane < kLanes; ++lane) lanes_[lane] = round(lanes_[lane], word(bytes + i + 8 * lane));
        }
        for (; i < size; ++i) lanes_[0] = round(lanes_[0], bytes[i]);
        lanes_[1] = round(lanes_[1], size);
    }

    // Adds [data, data + size) piece by piece, as read() receives it.
    void addInPieces(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t at = 0; at < size; at += kPiece) add(bytes + at, std::min(kPiece, size - at));
    }

    std::uint64_t value() const {
        std::uint64_t h = 0;
        for (std::uint64_t lane : lanes_) h = round(h, lane);
        return h ^ (h >> 29);
    }

private:
    static constexpr std::size_t kLanes = 8;
    static constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
    static constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;

    static std::uint64_t word(const unsigned char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }
    static std::uint64_t round(std::uint64_t acc, std::uint64_t input) {
        acc = (acc ^ input) * kPrime1;
        return ((acc << 31) | (acc >> 33)) + kPrime2;
    }

    std::array<std::uint64_t, kLanes> lanes_{1, 2, 3, 4, 5, 6, 7, 8};
};

}  // namespace quarn
