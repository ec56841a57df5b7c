/*
 * Supplies the application's pictures: a glyph, a full icon, a tray icon, and two fixed-size
 * widgets that paint the first two. A picture is sought as an SVG in the resource folder first,
 * and the last fallback is a symbol from the desktop theme. The search is repeated on each call
 * and repaint, so a new resource folder takes effect from then on, while SVG pictures already
 * handed out keep their own bytes. Colouring goes through tinted(), which keeps a picture's shape
 * and replaces its colours; the tray engine uses it once for the ring and once for the glyph on
 * top.
 */
#include "QuarnApp/AppMark.hpp"

#include <QApplication>
#include <QFile>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <optional>

namespace quarn::AppMark {
namespace {

const QString kSymbolName = QStringLiteral("system-search");

// Holds the folder in a local static, made on first use, so it is ready even for a call during
// static initialisation. The reference lets setResourceFolder() write to it.
QString& folderSetting() {
    static QString folder = QStringLiteral(":/QuarnApp/Resources");
    return folder;
}

// Draws one SVG document at any size, keeping its proportions, centred.
class SvgEngine final : public QIconEngine {
public:
    explicit SvgEngine(QByteArray svg) : svg_(std::move(svg)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        // The document is parsed anew for each paint, so the engine holds nothing but the bytes
        // and clone() needs to copy nothing else.
        QSvgRenderer renderer(svg_);
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        renderer.render(painter, rect);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels; without the fill, they would show around the drawing.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(&painter, QRect(QPoint(), size), mode, state);
        // The painter must let go of the image before its contents are moved into the pixmap.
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
    // Checked here so that a damaged file leads to the caller's fallback instead of an icon that
    // paints nothing.
    if (!QSvgRenderer(svg).isValid()) return std::nullopt;
    return QIcon(new SvgEngine(std::move(svg)));
}

std::optional<QIcon> glyphPicture() { return resourcePicture(QStringLiteral("menubar.svg")); }

std::optional<QIcon> iconPicture() {
    if (auto picture = resourcePicture(QStringLiteral("icon.svg"))) return picture;
    if (qApp != nullptr) {
        const QIcon windowIcon = QApplication::windowIcon();
        // An icon without a picture reports no positive size and counts as missing, which leaves
        // the theme symbol to icon() and the Icon widget.
        if (windowIcon.actualSize(QSize(256, 256)).width() > 0) return windowIcon;
    }
    return std::nullopt;
}

// Null when the theme has no such symbol; trayIcon() and drawCentred() test for that.
QIcon symbol() { return QIcon::fromTheme(kSymbolName); }

// The width of the tray glyph's ring, as a share of its side.
constexpr double kRingShare = 1.0 / 14;

// Undoes the sRGB curve of each channel before weighting. The weights add up to 1, so black gives
// 0 and white 1; a grey of 128 gives about 0.216, above the 0.179 limit, and so gets a black ring.
double relativeLuminance(const QColor& colour) {
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

// Black or white, whichever contrasts more with `ink` by the ratio of
// relative luminances (L + 0.05): the two are even at L = 0.179.
QColor ringColour(const QColor& ink) { return relativeLuminance(ink) < 0.179 ? QColor(Qt::white) : QColor(Qt::black); }

// Draws the glyph in one colour inside a ring of the contrasting one; a tray
// host that paints the icon itself (XEmbed) asks for it at its own size.
class TrayEngine final : public QIconEngine {
public:
    TrayEngine(QIcon glyph, QColor ink, QList<int> sides)
        : glyph_(std::move(glyph)), ink_(std::move(ink)), sides_(std::move(sides)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const int side = std::min(rect.width(), rect.height());
        if (side <= 0) return;
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Drawn in device pixels to stay sharp: a side of 24 at ratio 1.5 makes an image of 36
        // pixels, which is then painted into 24 units.
        QImage image = draw(qRound(side * ratio));
        image.setDevicePixelRatio(ratio);
        const QPointF origin(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
        painter->drawImage(QRectF(origin, QSizeF(side, side)), image);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        return QPixmap::fromImage(draw(std::min(size.width(), size.height())));
    }
    // Matches the square that pixmap() draws: a request for 22 by 16 gives 16 by 16.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }
    // Only advertises the sides given at construction; draw() accepts other sides as well.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int side : sides_) sizes << QSize(side, side);
        return sizes;
    }
    QString iconName() override { return QString::fromLatin1(kTraySymbolName); }
    QString key() const override { return QStringLiteral("QuarnTrayGlyph"); }
    QIconEngine* clone() const override { return new TrayEngine(glyph_, ink_, sides_); }

private:
    QImage draw(int side) const {
        QImage image(std::max(side, 0), std::max(side, 0), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // A side of zero or less gives an empty image, on which no painter could be opened.
        if (side <= 0) return image;
        // The ratio of 1.0 makes `side` a count of pixels, whatever the screen's density. The
        // shape may come back smaller than asked, hence the centring below.
        const QPixmap shape = glyph_.pixmap(QSize(side, side), 1.0);
        const QPoint at((side - shape.width()) / 2, (side - shape.height()) / 2);
        const QPixmap ring = tinted(shape, ringColour(ink_));
        // A side of 22 gives 22 / 14 = 1.57, so 2 pixels; a side of 6 would round to 0, and the
        // minimum of 1 keeps a ring there.
        const int width = std::max(1, qRound(side * kRingShare));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Stamps the tinted shape at each offset within a disc of radius `width`, which grows its
        // outline evenly: 5 stamps for width 1, 13 for width 2. What passes the image's edge is
        // clipped.
        for (int dy = -width; dy <= width; ++dy)
            for (int dx = -width; dx <= width; ++dx)
                if (dx * dx + dy * dy <= width * width) painter.drawPixmap(at + QPoint(dx, dy), ring);
        // Must come last: the stamps also cover the middle, and only what sticks out from under
        // the glyph is seen as the ring.
        painter.drawPixmap(at, tinted(shape, ink_));
        return image;
    }

    QIcon glyph_;
    QColor ink_;
    QList<int> sides_;
};

// Draws `picture` centred in `widget`, taking `share` of its side, in the
// foreground colour when `colour` is given.
void drawCentred(QWidget& widget, const QIcon& picture, double share, const std::optional<QColor>& colour) {
    if (picture.isNull()) return;
    const int side = qRound(std::min(widget.width(), widget.height()) * share);
    // Drawn at the screen's pixel density: side × ratio device pixels.
    QPixmap pixmap = picture.pixmap(QSize(side, side), widget.devicePixelRatioF());
    if (colour) pixmap = tinted(pixmap, *colour);
    // Size in widget units, not pixels: 48 pixels at ratio 2 count as 24, the unit that the
    // centring needs.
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

QIcon trayIcon(const QColor& ink, const QList<int>& sides) {
    QIcon picture = glyph();
    // A null icon lets the caller see that there is no picture; wrapped in an engine, it would
    // pass as a valid icon that draws nothing.
    if (picture.isNull()) return {};
    return QIcon(new TrayEngine(std::move(picture), ink, sides));
}

QPixmap tinted(const QPixmap& pixmap, const QColor& colour) {
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // SourceIn keeps the alpha already in the image and takes only the colour from the fill, so a
    // half-transparent edge pixel stays half transparent. A picture without transparency becomes a
    // plain filled rectangle.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    painter.end();
    QPixmap result = QPixmap::fromImage(std::move(image));
    // Keeps the size in widget units equal to that of the input, on which drawCentred() relies
    // after tinting.
    result.setDevicePixelRatio(pixmap.devicePixelRatio());
    return result;
}

Glyph::Glyph(int size, QWidget* parent) : QWidget(parent) { setFixedSize(size, size); }

void Glyph::paintEvent(QPaintEvent*) {
    // Read at each paint, so the glyph follows a change of palette.
    const QColor foreground = palette().color(foregroundRole());
    if (auto picture = glyphPicture())
        drawCentred(*this, *picture, 1.0, foreground);
    else
        drawCentred(*this, symbol(), kGlyphSymbolScale, foreground);
}

Icon::Icon(int size, QWidget* parent) : QWidget(parent) { setFixedSize(size, size); }

// Passes no colour, unlike Glyph, so the picture keeps its own colours, the theme symbol included.
void Icon::paintEvent(QPaintEvent*) {
    if (auto picture = iconPicture())
        drawCentred(*this, *picture, 1.0, std::nullopt);
    else
        drawCentred(*this, symbol(), kIconSymbolScale, std::nullopt);
}

}  // namespace quarn::AppMark
