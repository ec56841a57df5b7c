/*
 * Works out how much memory one model may take from the kernel's figures, and words the refusal
 * when a cost passes that limit. A figure of 0 means unknown, so a /proc/meminfo that cannot be
 * opened leads to the fixed ceiling rather than an error.
 */
#include "Platform/EmbeddingRuntime/ModelMemory.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace quarn::ModelMemory {
namespace {

// "12.3 GB": decimal gigabytes, as file sizes are told.
std::string gigabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

// The figure of `key` in /proc/meminfo, in bytes; 0 when absent.
std::uint64_t meminfoBytes(std::ifstream& meminfo, const std::string& key) {
    // An earlier search that ran to the end leaves the stream failed, and seekg() would then not
    // move it.
    meminfo.clear();
    meminfo.seekg(0);
    std::string name, unit;
    std::uint64_t kibibytes = 0;
    while (meminfo >> name >> kibibytes >> unit)
        if (name == key + ":") return kibibytes * 1024;
    return 0;
}

}  // namespace

std::uint64_t limitFor(std::uint64_t totalBytes, std::uint64_t availableBytes) {
    if (totalBytes == 0 && availableBytes == 0) return kCeilingBytes;
    // With 16 GiB in total and 3 available, the lower of 8 and 3 gives 3; with 10 available, 8 is
    // cut to the 4 GiB ceiling.
    std::uint64_t machine = totalBytes == 0 ? availableBytes : totalBytes / 2;
    if (availableBytes != 0) machine = std::min(machine, availableBytes);
    return std::clamp(machine, kFloorBytes, kCeilingBytes);
}

std::uint64_t limit() {
    std::ifstream meminfo("/proc/meminfo");
    if (!meminfo) return limitFor(0, 0);
    const std::uint64_t total = meminfoBytes(meminfo, "MemTotal");
    return limitFor(total, meminfoBytes(meminfo, "MemAvailable"));
}

std::optional<std::string> refusal(const Cost& cost, std::uint64_t limitBytes) {
    // A cost equal to the limit still fits.
    if (cost.total() <= limitBytes) return std::nullopt;
    return "needs " + gigabytes(cost.total()) + " of memory (" + gigabytes(cost.weights) + " of weights, " +
           gigabytes(cost.activations) + " for one batch), more than the " + gigabytes(limitBytes) +
           " one model may take on this computer";
}

}  // namespace quarn::ModelMemory
