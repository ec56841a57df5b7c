/*
 * Finds a file's picture in the desktop thumbnail cache by hashing its URI into an entry name and
 * trying that name in the size folders. lookup() works out the URI and name once and hands them to
 * entry() for one folder after another. entry() reads, checks and decodes a single PNG, and a
 * failed check counts as no entry, so the search goes on to the next folder.
 */
#include "Platform/Thumbnails/SharedThumbnails.hpp"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageReader>
#include <array>
#include <cstdlib>

#include "Platform/Linux/HomeFolder.hpp"
#include "Platform/Files/FileReader.hpp"

namespace quarn {

namespace {

struct SizeFolder {
    const char* name;
    int side;
};

// Smallest first.
constexpr std::array<SizeFolder, 4> kFolders{{
    {"normal", 128},
    {"large", 256},
    {"x-large", 512},
    {"xx-large", 1024},
}};

// An xx-large entry is a 1024 x 1024 PNG; even stored uncompressed it is
// smaller than this.
constexpr std::size_t kMaxEntryBytes = std::size_t{8} << 20;

// An absent text arrives as an empty string, which toLongLong refuses, so an entry without a time
// is not accepted.
bool isModifiedAt(const QString& text, std::int64_t seconds) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    return ok && value == seconds;
}

}  // namespace

SharedThumbnails SharedThumbnails::ofUser() {
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    // An empty value fails the '/' test too and is treated like an unset one.
    std::filesystem::path base = cacheHome != nullptr && cacheHome[0] == '/'
                                     ? std::filesystem::path(cacheHome)
                                     : std::filesystem::path(homeFolder()) / ".cache";
    return SharedThumbnails(base / "thumbnails");
}

QByteArray SharedThumbnails::fileURI(const std::filesystem::path& path) {
    // The path's own bytes, escaped as the file managers that write the cache
    // escape them (GLib's file URIs): every byte but letters, digits and
    // "-._~!$&'()*+,/:=@". A name that is not UTF-8 keeps its bytes.
    const std::string& bytes = path.native();
    // Borrows the path's bytes without copying; the encoded result is a new array, so it may
    // outlive `path`. "-._~" are missing from the list below because toPercentEncoding leaves them
    // alone by default.
    const QByteArray raw = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return QByteArrayLiteral("file://") + raw.toPercentEncoding("!$&'()*+,/:=@");
}

std::optional<QImage> SharedThumbnails::lookup(const std::filesystem::path& path, std::int64_t modifiedSeconds,
                                               int side, Smaller smaller) const {
    const QByteArray uri = fileURI(path);
    const QString name = QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
                         QStringLiteral(".png");
    // For side 200, "normal" (128) is passed over, then "large", "x-large" and "xx-large" are
    // tried.
    for (const SizeFolder& folder : kFolders) {
        if (folder.side < side) continue;
        if (auto image = entry(QString::fromLatin1(folder.name) + '/' + name, folder.side, uri, modifiedSeconds)) {
            return image;
        }
    }
    if (smaller == Smaller::Skip) return std::nullopt;
    // Covers just the folders the first loop passed over, largest first: for side 300 that is 256,
    // then 128.
    for (auto folder = kFolders.rbegin(); folder != kFolders.rend(); ++folder) {
        if (folder->side >= side) continue;
        if (auto image = entry(QString::fromLatin1(folder->name) + '/' + name, folder->side, uri, modifiedSeconds)) {
            return image;
        }
    }
    return std::nullopt;
}

std::optional<QImage> SharedThumbnails::entry(const QString& relative, int folderSide, const QByteArray& uri,
                                              std::int64_t modifiedSeconds) const {
    const auto bytes = FileReader::read(root_ / relative.toStdString(), kMaxEntryBytes, FileReader::OverLimit::Refuse);
    if (!bytes) return std::nullopt;
    // `data` borrows from `bytes`, which must therefore outlive the buffer and the reader.
    QByteArray data = QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // Asked before read(), so a 300 x 200 picture in "large" is refused (300 > 256) without
    // decoding.
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() > folderSide || declared.height() > folderSide) return std::nullopt;
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    if (image.text(QStringLiteral("Thumb::URI")).toUtf8() != uri) return std::nullopt;
    // A file changed since its thumbnail was made has another time, so the outdated picture is
    // dropped.
    if (!isModifiedAt(image.text(QStringLiteral("Thumb::MTime")), modifiedSeconds)) return std::nullopt;
    return image;
}

}  // namespace quarn
