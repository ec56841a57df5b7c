/*
 * Opens an index that already exists and turns failures into one line on standard error plus an
 * exit status. Errors met while opening pass through failed(), the same function the commands call
 * for errors during their work, so both are worded alike.
 */
#include "tools/quarn/IndexLocation.hpp"

#include <charconv>
#include <cstdio>
#include <filesystem>

#include "QuarnKit/Index/IndexRepair.hpp"

namespace quarn::IndexLocation {

namespace {

void tell(std::string_view command, const std::string& text) {
    std::fprintf(stderr, "quarn %.*s: %s\n", int(command.size()), command.data(), text.c_str());
}

}  // namespace

std::unique_ptr<IndexStore> openExisting(const std::string& path, std::string_view command, int& status) {
    // Stays 1 even when a store is returned, so callers read it only after a nullptr.
    status = 1;
    std::error_code error;
    // With the error code this overload does not throw; a folder or a path that cannot be examined
    // counts as no index.
    if (!std::filesystem::is_regular_file(path, error)) {
        tell(command, "no index at " + path);
        return nullptr;
    }
    try {
        if (IndexRepair::damageAt(path)) {
            tell(command, IndexRepair::damagedNotice(path));
            status = kDamagedIndex;
            return nullptr;
        }
        return std::make_unique<IndexStore>(path);
    } catch (const std::exception& failure) {
        status = failed(command, path, failure);
        return nullptr;
    }
}

int failed(std::string_view command, const std::string& path, const std::exception& error) {
    // Damage and replacement are tested before the general SQLiteError case below, which would
    // otherwise give them the plain wording and, for damage, status 1.
    if (SQLiteError::isCorrupt(error)) {
        tell(command, IndexRepair::damagedNotice(path));
        return kDamagedIndex;
    }
    if (SQLiteError::isMoved(error)) {
        tell(command, IndexRepair::movedNotice(path));
        return 1;
    }
    const auto* store = dynamic_cast<const SQLiteError*>(&error);
    tell(command, store ? "the index at " + path + " could not be used: " + store->message() : error.what());
    return 1;
}

std::optional<std::int64_t> positiveCount(std::string_view text) {
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first foreign character, so "12x" fails the end test; "0" and "-3" fail
    // the range test, and a number too large for 64 bits sets the error code.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < 1) return std::nullopt;
    return value;
}

}  // namespace quarn::IndexLocation
