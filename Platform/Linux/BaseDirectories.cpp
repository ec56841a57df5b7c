/*
 * Works out folders from environment variables, falling back to places under the home folder.
 * absoluteVariable() filters the XDG values, and the database path and the own-folder test build
 * on configHome() and dataHome(). Nothing is cached, so each call reads the environment afresh.
 */
#include "Platform/Linux/BaseDirectories.hpp"

#include <cstdlib>

#include "Platform/Linux/HomeFolder.hpp"

namespace quarn::BaseDirectories {
namespace {

std::optional<std::filesystem::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value != '/') return std::nullopt;
    return std::filesystem::path(value);
}

// `path` made absolute and normal, without a trailing separator.
std::filesystem::path normal(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::path result = std::filesystem::absolute(path, ignored).lexically_normal();
    // "/a/Quarn/" keeps its trailing separator when normalised and so has an empty file name; its
    // parent is "/a/Quarn", which then compares equal to the same folder written without the
    // separator.
    return result.has_filename() ? result : result.parent_path();
}

}  // namespace

std::filesystem::path configHome() {
    return absoluteVariable("XDG_CONFIG_HOME").value_or(std::filesystem::path(homeFolder()) / ".config");
}

std::filesystem::path dataHome() {
    return absoluteVariable("XDG_DATA_HOME").value_or(std::filesystem::path(homeFolder()) / ".local" / "share");
}

std::optional<std::filesystem::path> runtimeDir() { return absoluteVariable("XDG_RUNTIME_DIR"); }

std::filesystem::path indexDatabasePath() {
    const char* database = std::getenv("QUARN_DB");
    // Unlike the XDG variables, a relative path is accepted here and returned as it stands.
    if (database != nullptr && *database != '\0') return database;
    return dataHome() / "Quarn" / "m0.sqlite";
}

bool isOwnFolder(const std::filesystem::path& folder) {
    const std::filesystem::path candidate = normal(folder);
    return candidate == normal(dataHome() / "Quarn") || candidate == normal(configHome() / "Quarn");
}

}  // namespace quarn::BaseDirectories
