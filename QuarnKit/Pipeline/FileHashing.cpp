/*
 * Turns a path into the record by which a later run can tell whether the file changed. hash()
 * examines the entry first, then takes its content from one of two sources, the head of a regular
 * file or the fingerprint of a package, and feeds either one to the same digest. File system calls
 * that may block run under StallGuard or a DirectoryEnumerator with the caller's patience, and how
 * they ended is kept in the flags stalled and notYetRead. Calls share no state but the constant
 * table of type overrides.
 */
#include "QuarnKit/Pipeline/FileHashing.hpp"

#include <algorithm>
#include <cerrno>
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

// Another value would change the quick hash of each file longer than the smaller of the two, so
// hashes computed earlier would no longer match.
constexpr std::size_t kHashedPrefix = 65'536;

// Checked before anything else when a file's type is chosen.
const std::unordered_map<std::string, std::string>& typeOverrides() {
    // Built on the first call, which C++ makes safe when several threads arrive at once. The
    // lookup is exact, so a key must have the form that PathNames::extension returns, without the
    // dot.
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
    // The two-argument form of the conversion, without a precision, gives the shortest digits that
    // read back as the same value.
    std::string text(buffer, error == std::errc() ? end : buffer);
    // The letters cover the special values: "inf" is caught by its n, "nan" by either letter.
    if (text.find_first_of(".na") == std::string::npos) text += ".0";  // not for nan, inf
    return text;
}

std::string quickHash(std::int64_t size, double modified, std::string_view content) {
    SHA256 digest;
    // The text form is part of the hash: size 12 and time 12.25 give "12-12.25", and the content
    // follows with nothing in between.
    digest.update(std::to_string(size) + "-" + timeText(modified));
    digest.update(content);
    return digest.hexDigest();
}

namespace {

// The first bytes of a file, and whether reading them failed with EIO (a
// failing disk, a FUSE server's error): then nothing says what it holds.
struct Head {
    std::string bytes;
    bool ioError = false;
};

StallGuard::Attempt<Head> readHead(const std::filesystem::path& url, std::chrono::milliseconds patience) {
    // The url is captured by value because the read may still be running on its thread after the
    // caller has stopped waiting.
    return StallGuard::attempt(url, patience, [url] {
        std::optional<std::string> bytes = FileReader::read(url, kHashedPrefix);
        // errno belongs to the thread and the next call may overwrite it, so it is read here,
        // right after the read, and counts only when that failed.
        const bool ioError = !bytes && errno == EIO;
        return Head{std::move(bytes).value_or(""), ioError};
    });
}

}  // namespace

std::optional<std::string> head(const std::filesystem::path& url, std::chrono::milliseconds patience) {
    // No value means timed out or refused. A read that failed, even with EIO, has a value with
    // empty bytes.
    std::optional<Head> read = readHead(url, patience).value;
    if (!read) return std::nullopt;
    return std::move(read->bytes);
}

PackageIndex packageIndex(const std::filesystem::path& url, std::chrono::milliseconds patience) {
    const std::filesystem::path index = url / "Index";
    auto walk = DirectoryEnumerator::open(index, DirectoryEnumerator::Hidden::Include, patience);
    // A walk that does not open has two causes, a folder that is not there and a stalled mount;
    // StallGuard tells them apart.
    if (!walk) {
        PackageIndex none;
        none.stalled = StallGuard::refuses(index);
        return none;
    }
    PackageIndex result;
    std::vector<std::string> lines;
    while (auto entry = walk->next()) {
        // An entry without values counts as size 0 and time 0 but still adds its line, so its
        // appearing or vanishing changes the fingerprint.
        const std::int64_t size = entry->values ? entry->values->fileSize.value_or(0) : 0;
        const double time = entry->values ? entry->values->modifiedAt.value_or(0) : 0;
        result.size += size;
        lines.push_back("/" + walk->relativePath() + "-" + std::to_string(size) + "-" + timeText(time));
    }
    result.stalled = walk->unreached().stalled > 0;
    // Directory order is not fixed; unsorted, the same package could give a different fingerprint
    // on each walk.
    std::sort(lines.begin(), lines.end());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) result.fingerprint += '|';
        result.fingerprint += lines[i];
    }
    return result;
}

std::string resolvedType(const std::filesystem::path& url, const std::optional<std::string>& declared) {
    const std::string extension = PathNames::extension(url.native());
    // The overrides come before a declared type too: a.ts is TypeScript whatever was declared.
    if (auto it = typeOverrides().find(extension); it != typeOverrides().end()) return it->second;
    if (declared) return *declared;
    return TypeIdentifiers::forExtension(extension).value_or("public.data");
}

bool isPackage(const std::filesystem::path& url) {
    return TypeIdentifiers::isPackageExtension(PathNames::extension(url.native()));
}

std::optional<HashedFile> hash(const std::filesystem::path& url, std::chrono::milliseconds patience) {
    const auto examined = StallGuard::attempt(url, patience, [url] { return resourceValues(url); });
    // Two optionals are nested here. An empty outer one means the examination did not finish, and
    // the file is kept as notYetRead; an empty inner one means it finished without values, and the
    // file is dropped.
    if (!examined.value) {
        HashedFile unexamined;
        unexamined.url = url;
        unexamined.notYetRead = true;
        return unexamined;
    }
    if (!*examined.value) return std::nullopt;
    const ResourceValues& values = **examined.value;
    const bool package = values.isDirectory() && isPackage(url);
    if (!values.isRegularFile() && !package) return std::nullopt;

    HashedFile file;
    file.url = url;
    file.modifiedAt = values.modifiedAt.value_or(0);
    // Files carry no declared content type here: the extension decides.
    file.uttype = resolvedType(url, std::nullopt);
    file.createdAt = values.createdAt;
    std::string content;
    if (package) {
        // The walk of the package guards its own calls.
        PackageIndex index = packageIndex(url, patience);
        // The sum of a partial walk depends on how far it got, so a stalled package gets size 0
        // and no fingerprint.
        file.size = index.stalled ? 0 : index.size;
        file.stalled = index.stalled;
        if (!index.stalled) content = std::move(index.fingerprint);
    } else {
        file.size = values.fileSize.value_or(0);
        StallGuard::Attempt<Head> read = readHead(url, patience);
        file.stalled = read.outcome == StallGuard::Outcome::TimedOut;
        // A refused read never started and an EIO says nothing of the content, so both leave the
        // file for later; only a timeout sets stalled.
        file.notYetRead = read.outcome == StallGuard::Outcome::Refused || (read.value && read.value->ioError);
        if (read.value) content = std::move(read.value->bytes);
    }
    file.quickHash = quickHash(file.size, file.modifiedAt, content);
    return file;
}

}  // namespace quarn::FileHashing
