/*
 * Draws one folder as a selectable row and reports clicks through the callbacks it was given. A
 * click changes nothing in the row itself: new state comes in through setFolder, which fades the
 * selection, rebuilds the access badge when needed and repaints. The background, check mark and
 * icon are painted by the row, while the texts, badge and remove button are child widgets in its
 * layout, so the painted sizes and the layout's spacing must agree. An accessibility factory,
 * installed with the first row, lets assistive technologies read the same folder state.
 */
#include "QuarnApp/Onboarding/FolderRow.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardPaths>

#include "QuarnApp/Onboarding/ProgressSpinner.hpp"
#include "QuarnApp/Style/AnimationCurve.hpp"
#include "QuarnApp/Style/Animator.hpp"
#include "QuarnApp/Style/Capsule.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Style/Symbols.hpp"
#include "QuarnApp/Widgets/SymbolView.hpp"
#include "QuarnApp/Widgets/WrappingText.hpp"

namespace quarn {
namespace {

using Access = FolderChoice::Access;

constexpr int kSide = 13;
constexpr qreal kCheck = 19;
constexpr int kIcon = 26;
constexpr int kGap = 12;
constexpr qreal kRadius = 11;
const AnimationCurve kFade = AnimationCurve::easeOut(0.14);

// Takes the path's bytes as the file system holds them, so native() must be a narrow string, as on
// POSIX systems.
QString decoded(const std::filesystem::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

// The icon theme's own icon for a user folder, else its plain folder icon.
QIcon folderIcon(const std::filesystem::path& path) {
    // Both sides of the comparison are cleaned, so "/home/u/Documents/" still matches
    // "/home/u/Documents". Symbolic links are not resolved.
    const QString folder = QDir::cleanPath(decoded(path));
    const std::pair<QStandardPaths::StandardLocation, const char*> kinds[] = {
        {QStandardPaths::DesktopLocation, "user-desktop"},
        {QStandardPaths::DocumentsLocation, "folder-documents"},
        {QStandardPaths::DownloadLocation, "folder-download"},
        {QStandardPaths::PicturesLocation, "folder-pictures"},
    };
    for (const auto& [location, name] : kinds) {
        // A theme may lack the special icon; the loop then runs on to the plain folder icon.
        if (QDir::cleanPath(QStandardPaths::writableLocation(location)) == folder && QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(QString::fromLatin1(name));
    }
    // This can be a null icon when the theme has no "folder" either; paintEvent then draws a
    // symbol instead.
    return QIcon::fromTheme(QStringLiteral("folder"));
}

// The row's name and its path, one line each; the path is cut in the middle.
class FolderTexts : public QWidget {
public:
    FolderTexts(QString name, QString path) : name_(std::move(name)), path_(std::move(path)) {
        // Lets clicks on the texts fall through to the row, which handles the toggle.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Lines are taller than their fonts' pixel sizes; the extra 8 makes room for that, and
        // paintEvent centres the real line heights in the result.
        setFixedHeight(nameFont().pixelSize() + 1 + pathFont().pixelSize() + 8);
    }
    // The small width lets the layout squeeze the texts, which are then elided, instead of forcing
    // the row wider.
    QSize minimumSizeHint() const override { return {40, height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QFontMetrics nameMetrics(nameFont());
        const QFontMetrics pathMetrics(pathFont());
        const int nameHeight = nameMetrics.height();
        const int top = (height() - nameHeight - 1 - pathMetrics.height()) / 2;
        painter.setFont(nameFont());
        painter.setPen(foreground(palette(), Foreground::primary));
        painter.drawText(QRect(0, top, width(), nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         nameMetrics.elidedText(name_, Qt::ElideRight, width()));
        painter.setFont(pathFont());
        painter.setPen(foreground(palette(), Foreground::secondary));
        painter.drawText(QRect(0, top + nameHeight + 1, width(), pathMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         pathMetrics.elidedText(path_, Qt::ElideMiddle, width()));
    }

private:
    static QFont nameFont() { return windowFont(13, QFont::Medium); }
    static QFont pathFont() { return windowFont(10.5); }

    QString name_;
    QString path_;
};

// The xmark that removes a custom folder; a plain button, no bezel.
class RemoveButton : public QAbstractButton {
public:
    RemoveButton() {
        setFixedSize(18, 18);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QObject::tr("Remove this folder"));
        setAccessibleName(QObject::tr("Remove this folder"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        Symbols::paint(painter, QRectF(centre.x() - 4.5, centre.y() - 4.5, 9, 9), "xmark",
                       foreground(palette(), Foreground::secondary));
    }
};

// Tells assistive technologies whether the row is chosen.
class RowAccessible : public QAccessibleWidget {
public:
    explicit RowAccessible(FolderRow* row) : QAccessibleWidget(row, QAccessible::ListItem) {}
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        // Read from the row at each query, so no second copy of the selection has to be kept in
        // step.
        state.selected = static_cast<FolderRow*>(widget())->folder().isSelected;
        return state;
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return static_cast<FolderRow*>(widget())->accessibleName();
        return QAccessibleWidget::text(kind);
    }
};

// Qt passes the meta-object's class name, namespace included; renaming the class or namespace
// means changing the string here too. Null leaves the object to other factories.
QAccessibleInterface* rowAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String("quarn::FolderRow")) return nullptr;
    return new RowAccessible(static_cast<FolderRow*>(object));
}

}  // namespace

// The icon and the starting selection are read from folder_, because the parameter has been moved
// from by then; folder_ must therefore be declared before them in the class. The selection starts
// at its final value, so a new row does not fade in.
FolderRow::FolderRow(FolderChoice folder, std::function<void()> toggle, std::function<void()> remove,
                     const ReduceMotion* reduceMotion, QWidget* parent)
    : QWidget(parent),
      folder_(std::move(folder)),
      toggle_(std::move(toggle)),
      reduceMotion_(reduceMotion),
      animator_(new Animator(this, reduceMotion)),
      selection_(folder_.isSelected ? 1 : 0),
      icon_(folderIcon(folder_.url)) {
    static const bool installed = [] {
        QAccessible::installFactory(&rowAccessible);
        return true;
    }();
    static_cast<void>(installed);
    setFixedHeight(kHeight);
    setCursor(Qt::PointingHandCursor);
    // A path ending in a slash has an empty filename: "/home/u/Music/" goes through its parent
    // path "/home/u/Music" to give the name "Music".
    const std::filesystem::path leafPath = folder_.url.has_filename() ? folder_.url : folder_.url.parent_path();
    const QString name = decoded(leafPath.filename());
    setAccessibleName(name);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(kSide, 0, kSide, 0);
    row_->setSpacing(kGap);
    // The check mark and the icon are painted into this room; a spacer
    // takes no layout spacing after it.
    row_->addSpacing(int(kCheck) + kGap + kIcon + kGap);
    texts_ = new FolderTexts(name, displayPath(folder_.url));
    row_->addWidget(texts_, 1);
    // Negative: 8 - 12 = -4 comes off the layout's spacing of 12 and leaves 8 between texts and
    // badge.
    row_->addSpacing(8 - kGap);
    // Must run after the spacer and before the remove button is added, since the first badge is
    // appended at the end.
    rebuildBadge();
    if (remove) {
        auto* button = new RemoveButton;
        connect(button, &QAbstractButton::clicked, this, [remove = std::move(remove)] { remove(); });
        removeButton_ = button;
        row_->addWidget(removeButton_);
    }
}

QString FolderRow::badgeText(Access access) {
    switch (access) {
        case Access::unknown: return {};
        case Access::checking: return tr("Asking the system…");
        case Access::granted: return tr("Allowed");
        case Access::denied: return tr("Blocked by the system");
    }
    return {};
}

// Shortens the home folder to "~". With home "/home/u", "/home/u/Music" becomes "~/Music", but
// "/home/user2" stays whole because the slash is part of the test.
QString FolderRow::displayPath(const std::filesystem::path& path) {
    const QString text = decoded(path);
    const QString home = QDir::homePath();
    if (text == home) return QStringLiteral("~");
    if (text.startsWith(home + u'/')) return u'~' + text.mid(home.size());
    return text;
}

double FolderRow::drawnSelection() const { return selection_.value(animator_->now()); }

// Only selection and access are brought up to date; name, path and icon stay as the constructor
// made them, so the folder passed in must have the same url. Both comparisons have to come before
// folder_ is overwritten.
void FolderRow::setFolder(const FolderChoice& folder) {
    const bool selectionChanged = folder.isSelected != folder_.isSelected;
    const bool accessChanged = folder.access != folder_.access;
    folder_ = folder;
    if (selectionChanged) {
        animator_->animate(selection_, folder_.isSelected ? 1 : 0, kFade);
        if (QAccessible::isActive()) {
            QAccessible::State changed;
            // The bit marks which state changed, not its new value; a listener asks RowAccessible
            // for that, so folder_ must already be updated.
            changed.selected = true;
            QAccessibleStateChangeEvent event(this, changed);
            QAccessible::updateAccessibility(&event);
        }
    }
    if (accessChanged) rebuildBadge();
    update();
}

void FolderRow::rebuildBadge() {
    // The index is taken before the deletion, which removes the badge from the layout. With two
    // spacers and the texts ahead of it, the badge is always item 3, before any remove button.
    const int at = badge_ ? row_->indexOf(badge_) : row_->count();
    delete badge_;
    badge_ = new QWidget;
    badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* badge = new QHBoxLayout(badge_);
    badge->setContentsMargins(0, 0, 0, 0);
    badge->setSpacing(5);
    QColor colour = foreground(palette(), Foreground::secondary);
    switch (folder_.access) {
        // The empty widget still goes into the layout and holds the badge's place for the next
        // rebuild.
        case Access::unknown: break;
        case Access::checking: badge->addWidget(new ProgressSpinner(16 * 0.6, QSize(12, 12), reduceMotion_)); break;
        case Access::granted:
            colour = doneGreen();
            badge->addWidget(new SymbolView("checkmark.circle.fill", 10, QSize(12, 12), colour));
            break;
        case Access::denied:
            colour = warningOrange();
            badge->addWidget(new SymbolView("exclamationmark.triangle.fill", 10, QSize(12, 12), colour));
            break;
    }
    if (folder_.access != Access::unknown) {
        auto* text = new WrappingText(badgeText(folder_.access), windowFont(10), colour);
        // Keeps the badge at its own width; spare room goes to the folder's texts, which have the
        // stretch.
        text->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        badge->addWidget(text);
    }
    row_->insertWidget(at, badge_, 0, Qt::AlignVCenter);
}

void FolderRow::mouseReleaseEvent(QMouseEvent* event) {
    // Acts on release inside the row, so dragging out before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && toggle_) toggle_();
    event->accept();
}

void FolderRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The value serves as both blend weight and opacity. Halfway through a fade, at 0.5, the empty
    // ring and the filled disc are each drawn at half strength.
    const double s = std::clamp(drawnSelection(), 0.0, 1.0);
    const QColor text = foreground(palette(), Foreground::primary);
    const QColor highlight = accent(palette());
    paintCapsule(painter, QRectF(rect()),
                 CapsuleLook(blended(withOpacity(text, 0.035), withOpacity(highlight, 0.09), s),
                             blended(withOpacity(text, 0.07), withOpacity(highlight, 0.32), s), std::nullopt, kRadius));

    const QRectF check(kSide, (height() - kCheck) / 2, kCheck, kCheck);
    painter.setOpacity(1 - s);
    painter.setPen(QPen(withOpacity(text, 0.22), 1.2));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen's 1.2, so the ring's outer edge meets the edge of the filled disc.
    painter.drawEllipse(check.adjusted(0.6, 0.6, -0.6, -0.6));
    painter.setOpacity(s);
    painter.setPen(Qt::NoPen);
    painter.setBrush(highlight);
    painter.drawEllipse(check);
    Symbols::paint(painter, QRectF(check.center() - QPointF(4.75, 4.75), QSizeF(9.5, 9.5)), "checkmark", Qt::white);
    // Without this the icon would fade with the selection and vanish in an unselected row.
    painter.setOpacity(1);

    const QRectF iconRect(check.right() + kGap, (height() - kIcon) / 2.0, kIcon, kIcon);
    if (!icon_.isNull()) icon_.paint(&painter, iconRect.toRect());
    else Symbols::paint(painter, iconRect, "folder", highlight);
}

}  // namespace quarn
