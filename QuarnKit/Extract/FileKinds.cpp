// The extension sets of Extractor and the acceptance test built on them.
#include "QuarnKit/Extract/Extractor.hpp"

#include <sys/stat.h>

#include "QuarnKit/Extract/Lottie.hpp"
#include "Platform/Files/FileReader.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/SourceFiles.hpp"

namespace quarn::Extractor {
namespace {

// A zip file that holds at least one entry normally starts with these four bytes; an empty archive
// starts with others and so does not match.
constexpr std::string_view kZipSignature{"PK\x03\x04", 4};
constexpr std::size_t kLottieSniffBytes = 2048;

// lstat looks at the path itself, so a symbolic link to a folder does not count as a folder, and
// neither does a path that cannot be examined.
bool isFolder(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const Set& skippedDirectories() {
    static const Set set{
        ".git", "node_modules", "Library", ".build", "DerivedData", "Pods", ".venv", "venv",
        "__pycache__", ".Trash", ".npm", ".cache", "dist", "build", "builds", "persistent_builds",
        "out", "coverage", "target", "vendor", ".next", ".nuxt", ".output", ".turbo",
        ".parcel-cache", ".svelte-kit", "__generated__", "site-packages", ".gradle", ".tox",
        ".mypy_cache", ".pytest_cache",
    };
    return set;
}

const Set& documentTextExtensions() {
    static const Set set{"txt", "md",  "mdx", "markdown", "rst", "adoc", "asciidoc",
                         "org", "rtf", "csv", "tsv",      "tex", "log"};
    return set;
}

const Set& plainTextExtensions() {
    // Built on the first call from a copy of the document set, so documentTextExtensions() keeps
    // its own contents; later calls return the same set.
    static const Set set = [] {
        Set out = documentTextExtensions();
        out.insert(SourceFiles::readable().begin(), SourceFiles::readable().end());
        return out;
    }();
    return set;
}

const Set& imageExtensions() {
    static const Set set{"png", "jpg", "jpeg", "heic", "heif", "gif", "tiff", "tif", "bmp", "webp"};
    return set;
}

const Set& officeExtensions() {
    static const Set set{"docx", "xlsx", "pptx"};
    return set;
}

const Set& iWorkExtensions() {
    static const Set set{"pages", "numbers", "key"};
    return set;
}

bool isIWorkContainer(const std::filesystem::path& path) {
    // In a folder, an entry named "Index" of whatever kind is enough; its contents are not looked
    // at here.
    if (isFolder(path)) {
        struct stat st {};
        return ::lstat((path / "Index").c_str(), &st) == 0;
    }
    auto head = FileReader::read(path, kZipSignature.size());
    // The comparison includes the length, so a file shorter than four bytes fails, as does one
    // that cannot be read.
    return head && *head == kZipSignature;
}

bool isLottieJSON(const std::filesystem::path& path) {
    // Lottie::looksLikeLottie gets at most the first 2048 bytes, so it has to judge JSON that may
    // be cut off anywhere.
    auto head = FileReader::read(path, kLottieSniffBytes);
    return head && Lottie::looksLikeLottie(*head);
}

bool canExtract(const std::filesystem::path& path) {
    const std::string ext = PathNames::extension(path.native());
    // A name without an extension is judged as a whole by its last path component.
    if (ext.empty()) return SourceFiles::isReadable(PathNames::lastComponent(path.native()));
    // These extensions must be backed by the content, so a text file named "server.key" is
    // refused. The pdf, svg and lottie cases below go by the extension alone.
    if (iWorkExtensions().contains(ext)) return isIWorkContainer(path);
    if (ext == "pdf" || ext == "svg" || ext == "lottie") return true;
    return plainTextExtensions().contains(ext) || imageExtensions().contains(ext) ||
           officeExtensions().contains(ext);
}

}  // namespace quarn::Extractor
