#include "QuarnApp/AppMark.hpp"

#include <QApplication>
#include <QFile>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <optional>

namespace quarn::AppMark {
namespace {

const QString kSymbolName = QStringLiteral("system-search");

QString& folderSetting() {
    static QString folder = QStringLiteral(":/QuarnApp/Resources");
    return folder;
}

// Draws one SVG document at any size, keeping its proportions, centred.
class SvgEngine final : public QIconEngine {
public:
    explicit SvgEngine(QByteArray svg) : svg_(std::move(svg)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        QSvgRenderer renderer(svg_);
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        renderer.render(painter, rect);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(&painter, QRect(QPoint(), size), mode, state);
        painter.end();
        return QPixmap::fromImage(std::move(image));
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new SvgEngine(svg_); }

private:
    QByteArray svg_;
};

// The picture of the resource `name`; none when it is missing or not a
// drawable SVG document.
std::optional<QIcon> resourcePicture(const QString& name) {
    QFile file(resourceFolder() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray svg = file.readAll();
    if (!QSvgRenderer(svg).isValid()) return std::nullopt;
    return QIcon(new SvgEngine(std::move(svg)));
}

std::optional<QIcon> glyphPicture() { return resourcePicture(QStringLiteral("menubar.svg")); }

std::optional<QIcon> iconPicture() {
    if (auto picture = resourcePicture(QStringLiteral("icon.svg"))) return picture;
    if (qApp != nullptr) {
        const QIcon windowIcon = QApplication::windowIcon();
        if (windowIcon.actualSize(QSize(256, 256)).width() > 0) return windowIcon;
    }
    return std::nullopt;
}

QIcon symbol() { return QIcon::fromTheme(kSymbolName); }

// Draws `picture` centred in `widget`, taking `share` of its side, in the
// foreground colour when `colour` is given.
void drawCentred(QWidget& widget, const QIcon& picture, double share, const std::optional<QColor>& colour) {
    if (picture.isNull()) return;
    const int side = qRound(std::min(widget.width(), widget.height()) * share);
    // Drawn at the screen's pixel density: side × ratio device pixels.
    QPixmap pixmap = picture.pixmap(QSize(side, side), widget.devicePixelRatioF());
    if (colour) pixmap = tinted(pixmap, *colour);
    const QSizeF drawn = pixmap.deviceIndependentSize();
    const QPointF origin((widget.width() - drawn.width()) / 2, (widget.height() - drawn.height()) / 2);
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRectF(origin, drawn), pixmap, QRectF(pixmap.rect()));
}

}  // namespace

QString resourceFolder() { return folderSetting(); }
void setResourceFolder(const QString& folder) { folderSetting() = folder; }

QIcon glyph() { return glyphPicture().value_or(symbol()); }

QIcon icon() { return iconPicture().value_or(symbol()); }

QPixmap tinted(const QPixmap& pixmap, const QColor& colour) {
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    painter.end();
    QPixmap result = QPixmap::fromImage(std::move(image));
    result.setDevicePixelRatio(pixmap.devicePixelRatio());
    return result;
}

Glyph::Glyph(int size, QWidget* parent) : QWidget(parent) { setFixedSize(size, size); }

void Glyph::paintEvent(QPaintEvent*) {
    const QColor foreground = palette().color(foregroundRole());
    if (auto picture = glyphPicture())
        drawCentred(*this, *picture, 1.0, foreground);
    else
        drawCentred(*this, symbol(), kGlyphSymbolScale, foreground);
}

Icon::Icon(int size, QWidget* parent) : QWidget(parent) { setFixedSize(size, size); }

void Icon::paintEvent(QPaintEvent*) {
    if (auto picture = iconPicture())
        drawCentred(*this, *picture, 1.0, std::nullopt);
    else
        drawCentred(*this, symbol(), kIconSymbolScale, std::nullopt);
}

}  // namespace quarn::AppMark
