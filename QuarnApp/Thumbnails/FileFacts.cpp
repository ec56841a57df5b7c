#include "QuarnApp/Thumbnails/FileFacts.hpp"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <cmath>

#include "Platform/Files/ResourceValues.hpp"
#include "Platform/Files/FileReader.hpp"

namespace quarn {

namespace {

// Enough of a file's beginning to tell its type by its magic bytes.
constexpr std::size_t kSniffBytes = 4096;

const QMimeDatabase& mimeDatabase() {
    static const QMimeDatabase database;
    return database;
}

QMimeType typeOf(const std::filesystem::path& file, const QString& name, const ResourceValues& values) {
    if (values.isDirectory()) return mimeDatabase().mimeTypeForName(QStringLiteral("inode/directory"));
    QMimeType type = mimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (type.isDefault() && values.isRegularFile()) {
        if (const auto head = FileReader::read(file, kSniffBytes)) {
            type = mimeDatabase().mimeTypeForData(QByteArray::fromStdString(*head));
        }
    }
    return type;
}

// The pixel size a regular picture declares in its header.
std::optional<QString> dimensionsOf(const std::filesystem::path& file) {
    const FileDescriptor fd = FileReader::openRegular(file);
    if (!fd) return std::nullopt;
    QFile device;
    if (!device.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return std::nullopt;
    QImageReader reader(&device);
    // Qt's SVG reader parses the whole drawing to tell its size: drawings are
    // parsed in helper processes only, and a drawing has no pixel size.
    const QByteArray format = reader.format();
    if (format == "svg" || format == "svgz") return std::nullopt;
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return std::nullopt;
    return QStringLiteral("%1 \u00d7 %2").arg(size.width()).arg(size.height());
}

}  // namespace

FileFacts::FileFacts(const std::filesystem::path& file) {
    const QString name = QString::fromStdString(file.filename().native());
    const QLocale locale;
    const std::optional<ResourceValues> values = resourceValues(file);
    if (!values) {
        kind = QFileInfo(name).suffix().toUpper();
        return;
    }
    if (values->fileSize) size = byteCount(*values->fileSize, locale);
    if (values->modifiedAt && std::isfinite(*values->modifiedAt)) {
        const auto milliseconds = static_cast<qint64>(std::floor(*values->modifiedAt * 1000));
        modified = mediumDateShortTime(QDateTime::fromMSecsSinceEpoch(milliseconds), locale);
    }
    const QMimeType type = typeOf(file, name, *values);
    kind = type.comment().isEmpty() ? QFileInfo(name).suffix().toUpper() : type.comment();
    if (values->isRegularFile() && type.name().startsWith(QStringLiteral("image/"))) dimensions = dimensionsOf(file);
}

QString FileFacts::byteCount(std::int64_t bytes, const QLocale& locale) {
    return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString FileFacts::mediumDateShortTime(const QDateTime& time, const QLocale& locale) {
    QString date = locale.dateFormat(QLocale::LongFormat);
    // The weekday goes with the separators that tie it to its neighbour.
    static const QRegularExpression weekday(QStringLiteral("^dddd[,\\s]*|[,\\s]*dddd"));
    date.remove(weekday);
    date.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(time.date(), date.trimmed()) + QStringLiteral(", ") +
           locale.toString(time.time(), QLocale::ShortFormat);
}

}  // namespace quarn
