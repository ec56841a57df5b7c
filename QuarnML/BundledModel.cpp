/*
 * Answers whether a model's files are cached, which is asked of the catalog again on each call,
 * and puts its approximate size into words.
 */
#include "QuarnML/BundledModel.hpp"

#include <cstdio>

#include "QuarnML/ModelCatalog.hpp"

namespace quarn {
namespace {

// `value` with `digits` decimals, trailing zeros (and a bare point) dropped.
std::string formatTrimmed(double value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    std::string text(buffer);
    // Without this test a whole number such as "100" would lose its own zeros.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

}  // namespace

bool BundledModel::isDownloaded() const { return ModelCatalog::isCached(id); }

std::string BundledModel::sizeDescription() const {
    const double bytes = static_cast<double>(approximateBytes);
    if (bytes >= 1e9) return formatTrimmed(bytes / 1e9, 2) + " GB";
    return formatTrimmed(bytes / 1e6, 1) + " MB";
}

}  // namespace quarn
