/*
 * Chooses an icon from the path's text alone, trying the theme first and ending with a picture
 * painted in code.
 */
#include "QuarnApp/Thumbnails/FileIcon.hpp"

#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quarn {

namespace {

constexpr int kPictureSide = 256;

QPixmap drawnDocument() {
    QPixmap pixmap(kPictureSide, kPictureSide);
    // A new pixmap's pixels are undefined, so the area around the page must be cleared first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A page of A4's proportions, centred, with its top right corner folded.
    const QRectF page(48, 20, 160, 216);
    // The page spans x 48 to 208 and y 20 to 236, so the fold's diagonal runs from (160, 20) to
    // (208, 68).
    const double fold = 48;
    QPainterPath outline;
    outline.moveTo(page.topLeft());
    outline.lineTo(page.right() - fold, page.top());
    outline.lineTo(page.right(), page.top() + fold);
    outline.lineTo(page.bottomRight());
    outline.lineTo(page.bottomLeft());
    outline.closeSubpath();
    painter.setPen(QPen(QColor(150, 150, 150), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::white);
    painter.drawPath(outline);
    QPainterPath corner;
    corner.moveTo(page.right() - fold, page.top());
    corner.lineTo(page.right() - fold, page.top() + fold);
    corner.lineTo(page.right(), page.top() + fold);
    painter.setBrush(QColor(225, 225, 225));
    painter.drawPath(corner);
    return pixmap;
}

}  // namespace

QIcon documentPicture() {
    // Painted on the first call and shared by later ones.
    static const QIcon picture(drawnDocument());
    return picture;
}

QIcon fileIcon(const QString& path) {
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    // From specific to general: a PNG tries image-png, then image-x-generic.
    for (const QString& name : {type.iconName(), type.genericIconName()}) {
        if (name.isEmpty()) continue;
        const QIcon icon = QIcon::fromTheme(name);
        if (!icon.isNull()) return icon;
    }
    return documentPicture();
}

}  // namespace quarn
