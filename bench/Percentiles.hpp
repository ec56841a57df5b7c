// Percentiles: the p50, p95 and longest of a timing program's samples.
#pragma once

#include <algorithm>
#include <vector>

namespace quarn::bench {

struct Percentiles {
    double p50 = 0;
    double p95 = 0;
    double longest = 0;
};

// Requires: `samples` is not empty.
inline Percentiles percentilesOf(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double share) { return samples[static_cast<std::size_t>(share * (samples.size() - 1))]; };
    return {at(0.5), at(0.95), samples.back()};
}

}  // namespace quarn::bench
