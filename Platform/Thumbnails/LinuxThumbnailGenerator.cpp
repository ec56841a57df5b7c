#include "Platform/Thumbnails/LinuxThumbnailGenerator.hpp"

#include <QFile>
#include <QFont>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <sys/stat.h>

#include "Platform/Imaging/ImageDecoder.hpp"
#include "Platform/Imaging/SvgImage.hpp"
#include "Platform/Pdf/PdfDocument.hpp"
#include "Platform/Thumbnails/BitmapImages.hpp"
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
// A text page shows its first lines: more than a page of them is never read.
constexpr std::size_t kMaxTextBytes = 8192;
// A text page's lines: as many as fit in 24 to its height.
constexpr int kTextLinesPerPage = 24;
// Width over height of a text page: A4's.
constexpr double kPageAspect = 1 / 1.4142;

enum class Kind { Raster, Heif, Pdf, Svg, Text, Other };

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
    // Plain text, Markdown and source files all inherit text/plain.
    if (type.inherits(QStringLiteral("text/plain"))) return Kind::Text;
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
    return withinSide(BitmapImages::imageOf(*bitmap), side);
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
    return BitmapImages::imageOf(*bitmap);
}

std::optional<QImage> svgThumbnail(const FileDescriptor& fd, int side) {
    const auto bytes = FileReader::read(fd, kMaxSvgBytes, FileReader::OverLimit::Refuse);
    if (!bytes) return std::nullopt;
    const auto drawing = SvgImage::load(*bytes);
    if (!drawing) return std::nullopt;
    const QSize size = filling({drawing->width(), drawing->height()}, side);
    const auto bitmap = drawing->render(size.width(), size.height());
    if (!bitmap) return std::nullopt;
    return BitmapImages::imageOf(*bitmap);
}

// The first lines of `text` as a page shows them: line breaks of any kind,
// tabs as four spaces, other control characters dropped.
QStringList pageLines(const QString& text, int count) {
    QStringList lines;
    QString line;
    for (const QChar c : text) {
        if (c == u'\n') {
            lines << line;
            line.clear();
            if (lines.size() == count) return lines;
        } else if (c == u'\t') {
            line += QStringLiteral("    ");
        } else if (c.category() != QChar::Other_Control) {
            line += c;
        }
    }
    lines << line;
    return lines;
}

// A white sheet of A4's proportions, as tall as the side, with the file's
// first lines in a small monospace font, cut at the sheet's margins.
std::optional<QImage> textThumbnail(const FileDescriptor& fd, int side) {
    const auto bytes = FileReader::read(fd, kMaxTextBytes);
    if (!bytes) return std::nullopt;
    const QSize size(std::max(1, static_cast<int>(side * kPageAspect)), side);
    QImage page(size, QImage::Format_ARGB32_Premultiplied);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.setPen(QColor(0, 0, 0, 40));
    painter.drawRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1));
    const double lineHeight = double(side) / kTextLinesPerPage;
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(std::max(1, static_cast<int>(lineHeight * 0.8)));
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 30));
    const double margin = size.width() * 0.09;
    const QRectF sheet(margin, margin, size.width() - 2 * margin, size.height() - 2 * margin);
    painter.setClipRect(sheet);
    const auto fitting = static_cast<int>(sheet.height() / lineHeight);
    const QStringList lines = pageLines(QString::fromUtf8(bytes->data(), qsizetype(bytes->size())), fitting);
    for (int i = 0; i < lines.size(); ++i) {
        painter.drawText(QRectF(sheet.left(), sheet.top() + i * lineHeight, sheet.width() * 4, lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, lines[i]);
    }
    return page;
}

// The kinds whose own bytes are parsed by native decoders and renderers.
std::optional<QImage> rendered(Kind kind, const FileDescriptor& fd, int side) {
    switch (kind) {
        case Kind::Raster: return rasterThumbnail(fd, side);
        case Kind::Heif: return heifThumbnail(fd, side);
        case Kind::Pdf: return pdfThumbnail(fd, side);
        case Kind::Svg: return svgThumbnail(fd, side);
        case Kind::Text:
        case Kind::Other: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

LinuxThumbnailGenerator::LinuxThumbnailGenerator() : shared_(SharedThumbnails::ofUser()), render_(renderContent) {}

LinuxThumbnailGenerator::LinuxThumbnailGenerator(SharedThumbnails shared, Renderer render)
    : shared_(std::move(shared)), render_(std::move(render)) {}

std::optional<QImage> LinuxThumbnailGenerator::renderContent(const std::filesystem::path& path, int side) {
    if (side < 1) return std::nullopt;
    const FileDescriptor fd = FileReader::openRegular(path);
    if (!fd) return std::nullopt;
    return rendered(kindOf(path), fd, side);
}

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
    if (kind == Kind::Text) return textThumbnail(fd, side);
    if (kind == Kind::Other) return std::nullopt;
    return render_(absolute, side);
}

}  // namespace quarn
