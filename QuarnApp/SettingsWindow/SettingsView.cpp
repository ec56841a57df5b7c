/*
 * Builds the content of the settings window: a sidebar of tab buttons beside a pane that scrolls
 * the selected tab's page. The model holds the selection, so a press goes to it through pressTab()
 * and comes back as tabChanged to showTab(), which builds the new page. Changes of other
 * properties go to scheduleRebuild(), which rebuilds later and only if the selected tab shows
 * them. rebuild() replaces the page as a whole and carries the scroll offset and the keyboard
 * focus across. One animation, tabSwitch_, drives both the fills of the buttons and the opacity of
 * the new page.
 */
#include "QuarnApp/SettingsWindow/SettingsView.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "Platform/ReduceMotion/ReduceMotion.hpp"
#include "QuarnApp/AppMark.hpp"
#include "QuarnApp/HotKey/ShortcutSettings.hpp"
#include "QuarnApp/SettingsWindow/SettingsParts.hpp"
#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Style/Symbols.hpp"
#include "QuarnApp/Widgets/ScrollIndicator.hpp"
#include "QuarnApp/Widgets/WrappingText.hpp"

namespace quarn {

namespace {

constexpr int kSidebarTop = 38;
constexpr int kHeaderPadding = 16;
constexpr int kHeaderSpacing = 9;
constexpr int kIconSize = 22;
constexpr int kTabListPadding = 8;
constexpr int kTabListSpacing = 2;
constexpr int kTabButtonHeight = 30;
constexpr int kTabButtonPadding = 10;
constexpr int kTabSymbolFrame = 17;
constexpr int kTabButtonSpacing = 10;
constexpr qreal kTabButtonRadius = 7;
constexpr int kPaneSpacing = 20;
constexpr int kRowSpacing = 16;
constexpr int kRowGap = 8;  // the spacer between a row's texts and its control

// The sidebar's backdrop: the window text at opacity 0.03.
class Sidebar : public QWidget {
public:
    Sidebar() {
        setObjectName(QStringLiteral("sidebar"));
        setFixedWidth(SettingsView::kSidebarWidth);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), withOpacity(foreground(palette(), Foreground::primary), 0.03));
    }
};

// "Setup Assistant…": a picture and a text in the secondary colour, without a
// backdrop, across the sidebar.
class PlainButton : public QAbstractButton {
public:
    PlainButton(const char* symbol, const QString& text) : symbol_(symbol) {
        setText(text);
        setFont(windowFont(11.5));
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(static_cast<int>(QFontMetricsF(font()).height()) + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // With no backdrop to change, the ink going from secondary to primary is what shows that
        // the button is held down.
        const QColor ink = foreground(palette(), isDown() ? Foreground::primary : Foreground::secondary);
        // pixelSize() is -1 for a font sized in points, so the picture's size relies on
        // windowFont() giving a font sized in pixels.
        const qreal side = std::round(font().pixelSize() * 1.0);
        Symbols::paint(painter, QRectF(0, (height() - side) / 2, side, side), symbol_, ink);
        painter.setPen(ink);
        painter.setFont(font());
        painter.drawText(QRectF(side + 6, 0, width() - side - 6, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    // Kept as a pointer and not copied, so the name must outlive the button, as a string literal
    // does.
    const char* symbol_;
};

}  // namespace

// One tab of the sidebar: its picture in a frame 17 wide and its caption,
// white on an accent rounded rectangle when selected, else the picture in the
// accent and the caption in the window text on nothing.
class SettingsView::TabButton : public QAbstractButton {
public:
    explicit TabButton(SettingsModel::Tab tab) : tab_(tab) {
        setObjectName(QStringLiteral("tab.") + SettingsModel::rawValue(tab));
        setText(SettingsModel::caption(tab));
        setAccessibleName(text());
        setFixedHeight(kTabButtonHeight);
        setFocusPolicy(Qt::StrongFocus);
    }

    [[nodiscard]] SettingsModel::Tab tab() const { return tab_; }
    // 1 for the selected tab, 0 for the others; between while switching.
    [[nodiscard]] qreal fill() const { return fill_; }
    void setFill(qreal fill) {
        fill_ = fill;
        update();
    }
    // Follows the fill and not the model, so the ink changes halfway through a switch: at 0.4 the
    // button still has the unselected colours over a faint accent, at 0.5 it turns white and
    // medium in weight.
    [[nodiscard]] bool selected() const { return fill_ >= 0.5; }

protected:
    // A press in a corner outside the rounded outline does not count as a press on the button.
    bool hitButton(const QPoint& pos) const override { return outline().contains(pos); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accentColour = accent(palette());
        if (fill_ > 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(accentColour, fill_));
            painter.drawPath(outline());
        }
        // Only a button not drawn as selected gets the ring. The inset of 0.75 is half the pen's
        // 1.5, which keeps the whole stroke inside the widget.
        if (showsFocusRing(*this) && !selected()) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(focusRingColour(palette()), 1.5));
            painter.drawPath(roundedPath(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), kTabButtonRadius,
                                         CornerStyle::continuous));
        }
        const QColor primary = foreground(palette(), Foreground::primary);
        const QColor symbolColour = selected() ? QColor(Qt::white) : accentColour;
        const QColor textColour = selected() ? QColor(Qt::white) : primary;
        // The frame spans x 10 to 27, so the picture, 13 wide and centred in it, starts at 12.
        // QRectF::right() is left plus width, so the caption starts at 27 + 10 = 37.
        const QRectF frame(kTabButtonPadding, 0, kTabSymbolFrame, height());
        const qreal side = 13;
        Symbols::paint(painter, QRectF(frame.center().x() - side / 2, frame.center().y() - side / 2, side, side),
                       SettingsModel::symbol(tab_), symbolColour);
        painter.setPen(textColour);
        painter.setFont(windowFont(12.5, selected() ? QFont::Medium : QFont::Normal));
        const qreal x = frame.right() + kTabButtonSpacing;
        painter.drawText(QRectF(x, 0, width() - x - kTabButtonPadding, height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }

private:
    // Shared by the fill and the hit test, so the area that takes a press is the area painted when
    // selected.
    [[nodiscard]] QPainterPath outline() const {
        return roundedPath(QRectF(rect()), kTabButtonRadius, CornerStyle::continuous);
    }

    const SettingsModel::Tab tab_;
    qreal fill_ = 0;
};

// The order matters: the size is fixed first because the divider takes its length from height(),
// and the sidebar and the pane must exist before showTab() because it uses tabButtons_, title_ and
// scroll_.
SettingsView::SettingsView(SettingsModel& model, ShortcutSettings& shortcuts, QWidget* parent)
    : QWidget(parent), model_(model), shortcuts_(shortcuts) {
    setFixedSize(700, 480);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeSidebar());
    layout->addWidget(new SettingsParts::Divider(SettingsParts::Divider::Direction::vertical, 1.0, 0, height()));
    layout->addWidget(makePane(), 1);

    tabSwitch_.setDuration(kTabSwitchMilliseconds);
    tabSwitch_.setEasingCurve(QEasingCurve::OutQuad);
    tabSwitch_.setStartValue(0.0);
    tabSwitch_.setEndValue(1.0);
    watchModel();
    // Fills the pane for the first time. The view is not visible yet, so the tab appears at once,
    // without the animation.
    showTab(model_.tab());
}

SettingsView::~SettingsView() = default;

QString SettingsView::shortVersion() {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("dev") : version;
}

QWidget* SettingsView::makeSidebar() {
    auto* sidebar = new Sidebar;
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, kSidebarTop, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(kHeaderPadding, 0, kHeaderPadding, kHeaderPadding);
    header->setSpacing(kHeaderSpacing);
    header->addWidget(new AppMark::Icon(kIconSize), 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    WrappingText* name = SettingsParts::text(QStringLiteral("Quarn"), 12.5, Foreground::primary, QFont::DemiBold);
    name->setObjectName(QStringLiteral("appName"));
    WrappingText* version = SettingsParts::text(shortVersion(), 10, Foreground::tertiary);
    version->setObjectName(QStringLiteral("version"));
    names->addWidget(name);
    names->addWidget(version);
    header->addLayout(names, 1);
    column->addLayout(header);

    auto* tabs = new QVBoxLayout;
    tabs->setContentsMargins(kTabListPadding, 0, kTabListPadding, 0);
    tabs->setSpacing(kTabListSpacing);
    for (SettingsModel::Tab tab : SettingsModel::allTabs()) {
        auto* button = new TabButton(tab);
        // Goes through pressTab() and not straight to the model, since pressTab() is what allows
        // the switch to be animated.
        connect(button, &QAbstractButton::clicked, this, [this, tab] { pressTab(tab); });
        tabButtons_.push_back(button);
        tabs->addWidget(button);
    }
    column->addLayout(tabs);
    // Takes the spare height, which keeps the tab buttons at the top and the assistant button at
    // the bottom.
    column->addStretch(1);

    auto* assistant = new PlainButton("wand.and.sparkles", tr("Setup Assistant…"));
    assistant->setObjectName(QStringLiteral("setupAssistant"));
    connect(assistant, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, so without an action from the shell the button
        // does nothing.
        if (model_.actions().runSetupAssistant) model_.actions().runSetupAssistant();
    });
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(kHeaderPadding, 0, kHeaderPadding, kHeaderPadding);
    bottom->addWidget(assistant);
    column->addLayout(bottom);
    return sidebar;
}

QWidget* SettingsView::makePane() {
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("pane"));
    auto* column = new QVBoxLayout(pane);
    // The scroll area reaches into the right padding, so that a scroll bar,
    // when a tab is taller than the pane, takes the padding's room and not
    // the tab's.
    column->setContentsMargins(kPanePadding, kTitleTop, 0, kPanePadding);
    column->setSpacing(kPaneSpacing);
    title_ = SettingsParts::text(QString(), 20, Foreground::primary, QFont::DemiBold);
    title_->setObjectName(QStringLiteral("title"));
    auto* titleLine = new QHBoxLayout;
    // The column has no right padding of its own, so the title line adds it here and the page adds
    // its own in rebuild().
    titleLine->setContentsMargins(0, 0, kPanePadding, 0);
    titleLine->addWidget(title_);
    column->addLayout(titleLine);
    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("tabScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The page follows the viewport's width, so its texts wrap to fit; nothing could be reached
    // sideways, as the horizontal bar is off.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollIndicator::attach(*scroll_);
    // Neither the viewport nor the scroll area fills its background, so the backdrop from
    // paintEvent() shows through.
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    // The range changes with the height of the page or the viewport, and with it whether the bar
    // takes room from the padding.
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { fitPageToScrollBar(); });
    column->addWidget(scroll_, 1);
    return pane;
}

void SettingsView::fitPageToScrollBar() {
    QWidget* page = scroll_->widget();
    // There is no page before the first rebuild(), nor between taking out the old page and setting
    // the new one.
    if (!page) return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    // A maximum above 0 means the page is taller than the viewport and the bar is shown. With,
    // say, a padding of 24 and a bar 14 wide, the margin becomes 10 and the tab keeps its width; a
    // bar wider than the padding leaves a margin of 0.
    const int taken = bar->maximum() > 0 ? bar->sizeHint().width() : 0;
    page->layout()->setContentsMargins(0, 0, std::max(0, kPanePadding - taken), 0);
}

void SettingsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Names the Active group, so the backdrop keeps its colour while the window is inactive.
    painter.fillRect(rect(), palette().color(QPalette::Active, QPalette::Window));
}

// ---- Rows -------------------------------------------------------------------

QWidget* SettingsView::row(const QString& title, const QString& detail, QWidget* control) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("row"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kRowSpacing);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    WrappingText* titleText = SettingsParts::text(title, 12.5, Foreground::primary, QFont::Medium);
    titleText->setObjectName(QStringLiteral("rowTitle"));
    WrappingText* detailText = SettingsParts::text(detail, 11, Foreground::secondary);
    detailText->setObjectName(QStringLiteral("rowDetail"));
    texts->addWidget(titleText);
    texts->addWidget(detailText);
    layout->addLayout(texts, 1);
    // Without a control the row is its two texts alone, over the full width.
    if (control) {
        layout->addSpacing(kRowGap);
        // Held at the top, so the control stays level with the title when the detail wraps to
        // several lines.
        layout->addWidget(control, 0, Qt::AlignTop);
    }
    return row;
}

// ---- Tabs -------------------------------------------------------------------

QWidget* SettingsView::buildTab(SettingsModel::Tab tab) {
    // The switch has no default, so a compiler that checks switches over enums can point out a new
    // tab that has no case. The return after it serves values outside the enum.
    switch (tab) {
        case SettingsModel::Tab::general: return generalTab();
        case SettingsModel::Tab::folders: return foldersTab();
        case SettingsModel::Tab::images: return imagesTab();
        case SettingsModel::Tab::privacy: return privacyTab();
    }
    return generalTab();
}

// Ties each property to the tabs that show it. A tab that begins to show another property needs
// its connection here, or it keeps the old value until its next rebuild. Only tabChanged acts at
// once; the others go through the queue. The view is the context of the connections, so they end
// with it.
void SettingsView::watchModel() {
    using Tab = SettingsModel::Tab;
    connect(&model_, &SettingsModel::tabChanged, this, &SettingsView::showTab);
    connect(&model_, &SettingsModel::rootsChanged, this, [this] { scheduleRebuild({Tab::general, Tab::folders}); });
    connect(&model_, &SettingsModel::missingRootsChanged, this, [this] { scheduleRebuild({Tab::folders}); });
    for (auto changed : {&SettingsModel::filesChanged, &SettingsModel::chunksChanged}) {
        connect(&model_, changed, this, [this] { scheduleRebuild({Tab::general}); });
    }
    for (auto changed : {&SettingsModel::imagesChanged, &SettingsModel::captionedChanged}) {
        connect(&model_, changed, this, [this] { scheduleRebuild({Tab::images}); });
    }
    // The captioner's cache is looked at again after every refresh.
    connect(&model_, &SettingsModel::refreshed, this, [this] { scheduleRebuild({Tab::images}); });
    connect(&model_, &SettingsModel::describeImagesChanged, this, [this] { scheduleRebuild({Tab::images}); });
    connect(&model_, &SettingsModel::watchFilesChanged, this, [this] { scheduleRebuild({Tab::folders}); });
    connect(&model_, &SettingsModel::codeEditorChanged, this, [this] { scheduleRebuild({Tab::general}); });
    connect(&model_, &SettingsModel::openAtLoginChanged, this, [this] { scheduleRebuild({Tab::general}); });
    connect(&model_, &SettingsModel::loginItemErrorChanged, this, [this] { scheduleRebuild({Tab::general}); });
    connect(&shortcuts_, &ShortcutSettings::shortcutChanged, this, [this] { scheduleRebuild({Tab::general}); });
    connect(&shortcuts_, &ShortcutSettings::conflictedChanged, this, [this] { scheduleRebuild({Tab::general}); });

    connect(&tabSwitch_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const qreal progress = value.toReal();
        for (TabButton* button : tabButtons_) {
            if (button->tab() == model_.tab()) {
                button->setFill(progress);
            } else if (button->fill() > 0) {
                // Lets a fill only fall. A button caught at 0.3 by a new switch stays there until
                // progress passes 0.7, then fades to 0 with the rest, without first jumping back
                // up.
                button->setFill(std::min(button->fill(), 1 - progress));
            }
        }
        if (tabView_) {
            // A page rebuilt during the switch has no effect, and the cast gives null: that page
            // shows at full opacity while the fills run on.
            if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(tabView_->graphicsEffect()))
                effect->setOpacity(progress);
        }
    });
    connect(&tabSwitch_, &QVariantAnimation::finished, this, [this] {
        // Setting null deletes the effect, so after the fade the page paints directly again and
        // not through an offscreen picture.
        if (tabView_) tabView_->setGraphicsEffect(nullptr);
    });
}

// The flag holds only for the duration of setTab() and relies on tabChanged reaching showTab()
// within that call. A tab set from elsewhere therefore switches without animation. A null
// reduceMotion counts as off.
void SettingsView::pressTab(SettingsModel::Tab tab) {
    const ReduceMotion* reduceMotion = model_.reduceMotion();
    animateNextSwitch_ = !(reduceMotion && reduceMotion->isOn());
    model_.setTab(tab);
    animateNextSwitch_ = false;
}

void SettingsView::showTab(SettingsModel::Tab tab) {
    const bool animated = animateNextSwitch_ && isVisible();
    // Stopped before anything else, so that a switch still running does not go on changing the
    // fills and the opacity of the new tab.
    tabSwitch_.stop();
    title_->setText(SettingsModel::caption(tab));
    rebuild();
    if (!animated) {
        for (TabButton* button : tabButtons_) button->setFill(button->tab() == tab ? 1.0 : 0.0);
        return;
    }
    // Made after rebuild(), since tabView_ is the new content only from then on. Its opacity is 0
    // before the animation starts, so the page does not flash up in full first.
    auto* effect = new QGraphicsOpacityEffect(tabView_);
    effect->setOpacity(0);
    tabView_->setGraphicsEffect(effect);
    tabSwitch_.start();
}

// A change that the selected tab does not show can be dropped, because showTab() builds a page
// afresh from the model. The queued call joins changes that come together: new roots, files and
// chunks totals from one refresh give one rebuild of the general tab, not three.
void SettingsView::scheduleRebuild(std::initializer_list<SettingsModel::Tab> readers) {
    if (std::find(readers.begin(), readers.end(), model_.tab()) == readers.end() || rebuildPending_) return;
    rebuildPending_ = true;
    QMetaObject::invokeMethod(this, [this] {
        // showTab() may have rebuilt in the meantime and cleared the flag; then this call has
        // nothing left to do. With `this` as the context, the call is dropped if the view is gone.
        if (rebuildPending_) rebuild();
    }, Qt::QueuedConnection);
}

void SettingsView::rebuild() {
    rebuildPending_ = false;
    // The focused control of the old tab, found again by its name.
    QString focused;
    // Read before the old page is hidden, because hiding it takes the focus away. A control
    // without an object name cannot be found again and loses the focus.
    if (QWidget* focus = QApplication::focusWidget(); focus && tabView_ && tabView_->isAncestorOf(focus))
        focused = focus->objectName();
    const SettingsModel::Tab tab = model_.tab();
    // The offset is kept only when the same tab is built again; another tab starts at the top.
    const int offset = builtTab_ == tab ? scroll_->verticalScrollBar()->value() : 0;
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tabPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, kPanePadding, 0);
    column->setSpacing(0);
    QWidget* content = buildTab(tab);
    column->addWidget(content);
    column->addStretch(1);
    // setWidget() would delete the old page on the spot. Taken out first, it lives until control
    // is back in the event loop, so a control in it whose handler is still running is not
    // destroyed under its own call.
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    scroll_->setWidget(page);
    // Must follow setWidget(), which turns the page's background fill on.
    page->setAutoFillBackground(false);
    fitPageToScrollBar();
    // The new page's range is known here: setWidget() measured it.
    scroll_->verticalScrollBar()->setValue(offset);
    // Points to the tab's content and not the page around it, so the fade and the search for the
    // focus both work on the content.
    tabView_ = content;
    builtTab_ = tab;
    if (!focused.isEmpty()) {
        // The control may be absent from the new content, for instance when its row is gone; then
        // no control is given the focus.
        if (auto* again = content->findChild<QWidget*>(focused)) again->setFocus();
    }
    // Sent last, when the page, the offset and the focus are all in place.
    emit rebuilt();
}

}  // namespace quarn
