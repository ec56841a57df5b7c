#include "Platform/Thumbnails/LinuxThumbnailGenerator.hpp"

#include <QFile>
#include <QImageReader>
#include <QMimeDatabase>
#include <cstring>
#include <sys/stat.h>

#include "Platform/Imaging/ImageDecoder.hpp"
#include "Platform/Imaging/SvgImage.hpp"
#include "Platform/Pdf/PdfDocument.hpp"
#include "Platform/Files/FileReader.hpp"

namespace quarn {

namespace {

// The most bytes of a HEIF or PDF file that are read to render it.
constexpr std::size_t kMaxRenderedFileBytes = std::size_t{64} << 20;
// 8,000,000 bytes and more are not parsed, as in text extraction.
constexpr std::size_t kMaxSvgBytes = 7'999'999;
// The most bytes the content streams of the first page may decode to before
// rendering it would parse more than a thumbnail is worth.
constexpr std::size_t kMaxPdfPageContentBytes = std::size_t{1} << 20;

enum class Kind { Raster, Heif, Pdf, Svg, Other };

// Decided by the file's name only.
Kind kindOf(const std::filesystem::path& path) {
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QString::fromStdString(path.string()), QMimeDatabase::MatchExtension);
    if (type.inherits(QStringLiteral("image/heif")) || type.inherits(QStringLiteral("image/heic")) ||
        type.inherits(QStringLiteral("image/avif"))) {
        return Kind::Heif;
    }
    if (type.inherits(QStringLiteral("application/pdf"))) return Kind::Pdf;
    if (type.inherits(QStringLiteral("image/svg+xml"))) return Kind::Svg;
    if (QImageReader::supportedMimeTypes().contains(type.name().toLatin1())) return Kind::Raster;
    return Kind::Other;
}

// The largest size of `size`'s proportions inside a `side` square, never
// larger than `size` itself; at least 1 x 1.
QSize fitted(QSizeF size, int side) {
    if (!(size.width() > 0) || !(size.height() > 0)) return {side, side};
    const double scale = std::min(1.0, std::min(side / size.width(), side / size.height()));
    return {std::max(1, static_cast<int>(size.width() * scale)), std::max(1, static_cast<int>(size.height() * scale))};
}

// Scales a drawing's size up or down so that its longer edge is `side`.
QSize filling(QSizeF size, int side) {
    if (!(size.width() > 0) || !(size.height() > 0)) return {side, side};
    const double scale = std::min(side / size.width(), side / size.height());
    return {std::max(1, static_cast<int>(size.width() * scale)), std::max(1, static_cast<int>(size.height() * scale))};
}

QImage imageOf(const Bitmap& bitmap) {
    QImage image(bitmap.width, bitmap.height, QImage::Format_RGBA8888);
    for (int y = 0; y < bitmap.height; ++y) {
        std::memcpy(image.scanLine(y), bitmap.rgba.data() + bitmap.bytesPerRow() * static_cast<std::size_t>(y),
                    bitmap.bytesPerRow());
    }
    return image;
}

QImage withinSide(QImage image, int side) {
    const QSize size = fitted(image.size(), side);
    if (size == image.size()) return image;
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);  // size keeps it
}

std::optional<QImage> rasterThumbnail(const FileDescriptor& fd, int side) {
    QFile file;
    if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return std::nullopt;
    QImageReader reader(&file);
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.isEmpty()) return std::nullopt;
    if (static_cast<std::size_t>(declared.width()) * static_cast<std::size_t>(declared.height()) >
        ImageDecoder::kMaxDecodedPixels) {
        return std::nullopt;
    }
    reader.setAutoTransform(true);
    reader.setScaledSize(fitted(declared, side));
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

std::optional<QImage> heifThumbnail(const FileDescriptor& fd, int side) {
    const auto bytes = FileReader::read(fd, kMaxRenderedFileBytes, FileReader::OverLimit::Refuse);
    if (!bytes) return std::nullopt;
    const auto bitmap = ImageDecoder::decode(*bytes, static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    if (!bitmap) return std::nullopt;
    return withinSide(imageOf(*bitmap), side);
}

std::optional<QImage> pdfThumbnail(const FileDescriptor& fd, int side) {
    auto bytes = FileReader::read(fd, kMaxRenderedFileBytes, FileReader::OverLimit::Refuse);
    if (!bytes) return std::nullopt;
    const auto document = PdfDocument::load(std::move(*bytes));
    if (!document || document->pageCount() < 1 || !document->contentFits(0, kMaxPdfPageContentBytes)) {
        return std::nullopt;
    }
    const auto page = document->page(0);
    if (!page) return std::nullopt;
    const PdfSize box = page->mediaBoxSize();
    const QSize size = filling({box.width, box.height}, side);
    const auto bitmap = page->render(size.width(), size.height());
    if (!bitmap) return std::nullopt;
    return imageOf(*bitmap);
}

std::optional<QImage> svgThumbnail(const FileDescriptor& fd, int side) {
    const auto bytes = FileReader::read(fd, kMaxSvgBytes, FileReader::OverLimit::Refuse);
    if (!bytes) return std::nullopt;
    const auto drawing = SvgImage::load(*bytes);
    if (!drawing) return std::nullopt;
    const QSize size = filling({drawing->width(), drawing->height()}, side);
    const auto bitmap = drawing->render(size.width(), size.height());
    if (!bitmap) return std::nullopt;
    return imageOf(*bitmap);
}

std::optional<QImage> rendered(Kind kind, const FileDescriptor& fd, int side) {
    switch (kind) {
        case Kind::Raster: return rasterThumbnail(fd, side);
        case Kind::Heif: return heifThumbnail(fd, side);
        case Kind::Pdf: return pdfThumbnail(fd, side);
        case Kind::Svg: return svgThumbnail(fd, side);
        case Kind::Other: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

LinuxThumbnailGenerator::LinuxThumbnailGenerator() : shared_(SharedThumbnails::ofUser()) {}

std::optional<QImage> LinuxThumbnailGenerator::thumbnail(const std::filesystem::path& path, int side) const {
    if (side < 1) return std::nullopt;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error).lexically_normal();
    if (error) return std::nullopt;
    const FileDescriptor fd = FileReader::openRegular(absolute);
    if (!fd) return std::nullopt;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return std::nullopt;

    const Kind kind = kindOf(absolute);
    const auto smaller = kind == Kind::Other ? SharedThumbnails::Smaller::Take : SharedThumbnails::Smaller::Skip;
    if (auto cached = shared_.lookup(absolute, status.st_mtim.tv_sec, side, smaller)) {
        return withinSide(std::move(*cached), side);
    }
    return rendered(kind, fd, side);
}

}  // namespace quarn
