#include "QuarnKit/Pipeline/FileHashing.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Crypto/SHA256.hpp"
#include "Platform/Files/DirectoryEnumerator.hpp"
#include "Platform/TypeIdentifiers/TypeIdentifiers.hpp"
#include "Platform/Files/FileReader.hpp"
#include "Platform/Files/StallGuard.hpp"
#include "QuarnKit/Support/PathNames.hpp"

namespace quarn::FileHashing {
namespace {

constexpr std::size_t kHashedPrefix = 65'536;

// Checked before anything else when a file's type is chosen.
const std::unordered_map<std::string, std::string>& typeOverrides() {
    static const std::unordered_map<std::string, std::string> overrides{
        {"ts", "public.typescript-source"},   {"tsx", "public.typescript-source"},
        {"mts", "public.typescript-source"},  {"cts", "public.typescript-source"},
        {"jsx", "com.netscape.javascript-source"}, {"mjs", "com.netscape.javascript-source"},
        {"md", "net.daringfireball.markdown"}, {"mdx", "net.daringfireball.markdown"},
    };
    return overrides;
}

}  // namespace

std::string timeText(double seconds) {
    char buffer[400];  // fixed notation of the largest double needs 309 digits
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (text.find_first_of(".na") == std::string::npos) text += ".0";  // not for nan, inf
    return text;
}

std::string quickHash(std::int64_t size, double modified, std::string_view content) {
    SHA256 digest;
    digest.update(std::to_string(size) + "-" + timeText(modified));
    digest.update(content);
    return digest.hexDigest();
}

std::optional<std::string> head(const std::filesystem::path& url, std::chrono::milliseconds patience) {
    return StallGuard::call(url, patience, [url] { return FileReader::read(url, kHashedPrefix).value_or(""); });
}

PackageIndex packageIndex(const std::filesystem::path& url) {
    const std::filesystem::path index = url / "Index";
    auto walk = DirectoryEnumerator::open(index, DirectoryEnumerator::Hidden::Include);
    if (!walk) return {};
    PackageIndex result;
    std::vector<std::string> lines;
    while (auto entry = walk->next()) {
        const std::int64_t size = entry->values ? entry->values->fileSize.value_or(0) : 0;
        const double time = entry->values ? entry->values->modifiedAt.value_or(0) : 0;
        result.size += size;
        lines.push_back("/" + walk->relativePath() + "-" + std::to_string(size) + "-" + timeText(time));
    }
    std::sort(lines.begin(), lines.end());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) result.fingerprint += '|';
        result.fingerprint += lines[i];
    }
    return result;
}

std::string resolvedType(const std::filesystem::path& url, const std::optional<std::string>& declared) {
    const std::string extension = PathNames::extension(url.native());
    if (auto it = typeOverrides().find(extension); it != typeOverrides().end()) return it->second;
    if (declared) return *declared;
    return TypeIdentifiers::forExtension(extension).value_or("public.data");
}

bool isPackage(const std::filesystem::path& url) {
    return TypeIdentifiers::isPackageExtension(PathNames::extension(url.native()));
}

std::optional<HashedFile> hash(const std::filesystem::path& url, std::chrono::milliseconds patience) {
    const auto examined = StallGuard::call(url, patience, [url] { return resourceValues(url); });
    if (!examined || !*examined) return std::nullopt;
    const ResourceValues& values = **examined;
    const bool package = values.isDirectory() && isPackage(url);
    if (!values.isRegularFile() && !package) return std::nullopt;

    HashedFile file;
    file.url = url;
    file.modifiedAt = values.modifiedAt.value_or(0);
    // Files carry no declared content type here: the extension decides.
    file.uttype = resolvedType(url, std::nullopt);
    file.createdAt = values.createdAt;
    std::optional<std::string> content;
    if (package) {
        std::optional<PackageIndex> index = StallGuard::call(url, patience, [url] { return packageIndex(url); });
        file.size = index ? index->size : 0;
        if (index) content = std::move(index->fingerprint);
    } else {
        file.size = values.fileSize.value_or(0);
        content = head(url, patience);
    }
    file.stalled = !content;
    file.quickHash = quickHash(file.size, file.modifiedAt, content.value_or(""));
    return file;
}

}  // namespace quarn::FileHashing
