#include "tools/quarn/IndexLocation.hpp"

#include <charconv>
#include <cstdio>
#include <filesystem>

namespace quarn::IndexLocation {

std::unique_ptr<IndexStore> openExisting(const std::string& path, std::string_view command) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        std::fprintf(stderr, "quarn %.*s: no index at %s\n", int(command.size()), command.data(), path.c_str());
        return nullptr;
    }
    try {
        return std::make_unique<IndexStore>(path);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "quarn %.*s: %s\n", int(command.size()), command.data(), failure.what());
        return nullptr;
    }
}

std::optional<std::int64_t> positiveCount(std::string_view text) {
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < 1) return std::nullopt;
    return value;
}

}  // namespace quarn::IndexLocation
