#include "QuarnApp/Shell/AppDelegate.hpp"

#include <QApplication>
#include <QPalette>
#include <cstdio>

#include "QuarnApp/AppMark.hpp"

namespace quarn {
namespace {

// The glyph in the one colour of the palette's window text, at the tray's sizes.
QIcon trayIcon() {
    const QIcon glyph = AppMark::glyph();
    if (glyph.isNull()) return {};
    const QColor colour = QApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    for (int side : {AppDelegate::kGlyphSize, AppDelegate::kScaledGlyphSize})
        icon.addPixmap(AppMark::tinted(glyph.pixmap(QSize(side, side), 1.0), colour));
    return icon;
}

}  // namespace

AppDelegate::AppDelegate(std::unique_ptr<StatusItem> statusItem, QObject* parent)
    : QObject(parent), statusItem_(std::move(statusItem)) {
    statusItem_->setParent(nullptr);
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    statusItem_->setIcon(trayIcon());
    statusItem_->setToolTip(QString::fromLatin1(kItemDescription));
    rebuildMenu();
    statusItem_->setMenu(&menu_);
    if (!statusItem_->hostAvailable()) {
        std::fprintf(stderr, "quarn-app: no system tray is running; the Quarn icon appears when one starts\n");
        connect(statusItem_.get(), &StatusItem::hostAppeared, this, [this] { statusItem_->show(); },
                Qt::SingleShotConnection);
    }
    statusItem_->show();
}

void AppDelegate::rebuildMenu() {
    menu_.clear();
    QAction* quit = menu_.addAction(tr("Quit Quarn"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, &AppDelegate::quitRequested);
}

}  // namespace quarn
