// The small shared widgets: the switch, the progress bar, the wrapping text,
// the symbol view and the scroll indicator.
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Widgets/LinearProgress.hpp"
#include "QuarnApp/Widgets/ScrollIndicator.hpp"
#include "QuarnApp/Widgets/Switch.hpp"
#include "QuarnApp/Widgets/SymbolView.hpp"
#include "QuarnApp/Widgets/WrappingText.hpp"
#include "desktop/FailureImage.hpp"
#include "desktop/FakeReduceMotion.hpp"

namespace quarn {
namespace {

// Grabs the widget as it would be painted, children and background included. ARGB32 is not
// premultiplied, so pixels can be compared directly with the colours that were set.
QImage rendered(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// Two switches are needed so that Tab has somewhere to come from: focus starts on the first and
// has to land on the second.
TEST(Switch, TheKeyboardFlipsItAndItCarriesItsRowTitle) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* other = new Switch("Other", nullptr, &window);
    auto* toggle = new Switch("Watch for changes", nullptr, &window);
    layout->addWidget(other);
    layout->addWidget(toggle);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(toggle->size(), Switch::kSize);
    EXPECT_EQ(toggle->accessibleName(), "Watch for changes");
    // The title serves as the accessible name only; the button itself has no text.
    EXPECT_TRUE(toggle->text().isEmpty());

    QSignalSpy toggled(toggle, &QAbstractButton::toggled);
    other->setFocus();
    QTest::keyClick(&window, Qt::Key_Tab);
    ASSERT_TRUE(toggle->hasFocus());
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_TRUE(toggle->isChecked());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(toggle->isChecked());
    // One signal for the Space key and one for the click.
    EXPECT_EQ(toggled.size(), 2);
}

TEST(Switch, TheKnobSlidesUnlessMotionIsReducedOrTheSignalsAreBlocked) {
    // Declared before the switch, which keeps a pointer to it, so that it is destroyed after it.
    test::FakeReduceMotion reduce(false);
    Switch toggle("Describe images", &reduce);
    toggle.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&toggle));

    toggle.setChecked(true);
    // Read straight after setChecked, before the event loop has run, so the animation cannot have
    // reached its end.
    EXPECT_LT(toggle.knobPosition(), 1.0);  // on its way
    EXPECT_TRUE(QTest::qWaitFor([&] { return toggle.knobPosition() == 1.0; }, 120000));

    {
        // With its signals blocked the switch emits no toggled, yet the knob must still end up at
        // the new state. The check below does not wait, so it has to jump there.
        const QSignalBlocker quiet(toggle);
        toggle.setChecked(false);
    }
    EXPECT_EQ(toggle.knobPosition(), 0.0);

    // Changed after the switch was built: the setting must take effect on the next toggle, not
    // only at construction.
    reduce.setOn(true);
    toggle.setChecked(true);
    EXPECT_EQ(toggle.knobPosition(), 1.0);
}

TEST(Switch, OnIsFilledWithTheAccentAndOffIsNot) {
    Switch toggle("Open at login");
    QPalette palette = toggle.palette();
    // A colour chosen by the test, so the match does not depend on the desktop's own highlight.
    palette.setColor(QPalette::Highlight, QColor(0, 100, 220));
    toggle.setPalette(palette);
    toggle.setChecked(true);
    QImage on = rendered(toggle);
    toggle.setChecked(false);
    QImage off = rendered(toggle);
    // The track's far left, beside the knob when on.
    EXPECT_EQ(on.pixelColor(4, 9).rgb(), QColor(0, 100, 220).rgb());
    // When off, the knob rests at the left, so the track is sampled near its right end instead.
    EXPECT_NE(off.pixelColor(26, 9).rgb(), QColor(0, 100, 220).rgb());
    // The knob is white at its end.
    EXPECT_EQ(on.pixelColor(23, 9).rgb(), QColor(Qt::white).rgb());
    EXPECT_EQ(off.pixelColor(9, 9).rgb(), QColor(Qt::white).rgb());
    // Comes after the expectations, since whether to keep the image depends on whether one of them
    // has failed.
    test::keepImageIfFailed(on, "on");
    test::keepImageIfFailed(off, "off");
}

TEST(LinearProgress, KeepsTheValueAndPinsOnlyTheDrawing) {
    // value is what the caller sets and must read back unchanged; drawn is the fraction painted,
    // held between 0 and 1. So 1.4 reads back as 1.4 but fills the whole bar, and NaN fills
    // nothing.
    struct Case {
        double value;
        double drawn;
    };
    // One bar goes through all the cases in turn, so each also checks that nothing of the previous
    // value stays painted.
    LinearProgress bar;
    bar.resize(200, LinearProgress::kHeight);
    for (const Case& c : {Case{0, 0}, Case{0.25, 0.25}, Case{1000.0 / 1234.0, 1000.0 / 1234.0}, Case{1.4, 1},
                          Case{-0.5, 0}, Case{std::numeric_limits<double>::quiet_NaN(), 0}}) {
        SCOPED_TRACE(c.value);
        bar.setValue(c.value);
        // NaN compares unequal to itself, so EXPECT_EQ could not pass here.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(bar.value()));
        } else {
            EXPECT_EQ(bar.value(), c.value);
        }
        EXPECT_DOUBLE_EQ(bar.drawnFraction(), c.drawn);
        EXPECT_DOUBLE_EQ(bar.fillRect().width(), 200 * c.drawn);
        const QImage image = rendered(bar);
        const QColor accentColour = accent(bar.palette());
        // Inside the fill the bar is the accent; past it, it is not.
        const int edge = static_cast<int>(200 * c.drawn);
        // The samples lie ten pixels either side of the edge. At 0.25 the edge is at 50 and the
        // samples at 40 and 60; the two guards keep them inside the 200-pixel bar and clear of its
        // ends.
        if (c.drawn > 0.1) {
            EXPECT_EQ(image.pixelColor(edge - 10, 3).rgb(), accentColour.rgb());
        }
        if (c.drawn < 0.9) {
            EXPECT_NE(image.pixelColor(edge + 10, 3).rgb(), accentColour.rgb());
        }
    }
}

TEST(WrappingText, TakesEveryLineItsWidthNeedsAndCutsNothing) {
    const QString text = QStringLiteral(
        "Notices new, edited and deleted files and updates the index without being asked. Turning this off does "
        "not remove anything — the index simply stops following the disk.");
    QWidget window;
    window.setFixedWidth(220);
    auto* layout = new QVBoxLayout(&window);
    // Without margins the text gets the window's full 220 pixels, the width the height check below
    // counts on.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* wrapping = new WrappingText(text, windowFont(11), Qt::black, &window);
    layout->addWidget(wrapping);
    layout->addStretch();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QStringList lines = wrapping->lines(wrapping->width());
    EXPECT_GE(lines.size(), 3);
    // Spaces at a break may be dropped or kept, so both sides are reduced to single spaces before
    // they are compared. A missing or repeated word would still show.
    EXPECT_EQ(lines.join(' ').simplified(), text.simplified());
    const QFontMetricsF metrics(windowFont(11));
    // The half pixel allows for fractional font metrics against a whole-pixel width.
    for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), wrapping->width() + 0.5) << line.toStdString();
    // The layout gave it the height of all its lines.
    EXPECT_GE(wrapping->height(), wrapping->heightForWidth(wrapping->width()));
    // The height is rounded up once, for the whole block: three lines of 13.4 make 40.2 and so 41,
    // and the last line is not clipped.
    EXPECT_EQ(wrapping->heightForWidth(220), static_cast<int>(std::ceil(lines.size() * metrics.height())));

    // One word wider than the line is broken inside; kept line breaks stay.
    wrapping->setText(QString(60, QChar('m')) + "\nend");
    const QStringList broken = wrapping->lines(100);
    // At least two pieces of the long word, plus the line for "end".
    EXPECT_GE(broken.size(), 3);
    EXPECT_EQ(broken.last(), "end");
    // Joined without a separator, the pieces must give back all 60 letters: breaking inside a word
    // adds no hyphen and loses nothing.
    EXPECT_EQ(broken.mid(0, broken.size() - 1).join(QString()), QString(60, QChar('m')));
}

TEST(WrappingText, LaysOutAgainWhenItsTextOrFontChanges) {
    WrappingText wrapping(QStringLiteral("one two three four five six"), windowFont(11), Qt::black);
    // Just wide enough for the first three words, with two pixels to spare, so the six words take
    // two lines at size 11.
    const int width = static_cast<int>(std::ceil(QFontMetricsF(windowFont(11)).horizontalAdvance("one two three"))) + 2;
    const QStringList small = wrapping.lines(width);
    EXPECT_EQ(small.size(), 2);
    // The width stays the same while the letters double in size, so line breaks kept from the old
    // font would show up as an unchanged count.
    wrapping.setFont(windowFont(22));
    EXPECT_GT(wrapping.lines(width).size(), small.size());
    wrapping.setText(QStringLiteral("one"));
    EXPECT_EQ(wrapping.lines(width), QStringList{QStringLiteral("one")});
}

TEST(SymbolView, DrawsItsPictureInItsColourInTheMiddleOfItsFrame) {
    SymbolView view("folder", 14, QSize(18, 16), QColor(10, 120, 250));
    EXPECT_EQ(view.size(), QSize(18, 16));
    // The picture is centred in the frame: (18 − 14) / 2 = 2 from the left and (16 − 14) / 2 = 1
    // from the top.
    EXPECT_EQ(view.pictureRect(), QRectF(2, 1, 14, 14));
    const QImage image = rendered(view);
    // Counts pixels close to the tint instead of comparing exact colours, because smoothed edges
    // blend with the background.
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Towards the tint, away from the window's grey.
            if (pixel.red() < 120 && pixel.blue() > 200) ++ink;
        }
    }
    // A low threshold: it shows that something was drawn in the tint, not what shape it has.
    EXPECT_GT(ink, 10);
    test::keepImageIfFailed(image, "folder");
}

TEST(ScrollIndicator, IsAThinHandleOverTheWholeTrackInTheTextColour) {
    QScrollArea area;
    area.resize(200, 300);
    auto* content = new QWidget;
    // Ten times the height of the area, which gives the vertical bar a range to move over, while
    // 150 fits within the width of 200.
    content->setFixedSize(150, 3000);
    area.setWidget(content);
    ScrollIndicator::attach(area);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    QScrollBar& bar = *area.verticalScrollBar();
    EXPECT_EQ(bar.width(), ScrollIndicator::kWidth);

    // No arrow buttons: the handle runs from the top to the bottom of the bar.
    const auto sliderAt = [&bar](int value) {
        bar.setValue(value);
        QStyleOptionSlider option;
        option.initFrom(&bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar.minimum();
        option.maximum = bar.maximum();
        option.sliderPosition = option.sliderValue = value;
        option.pageStep = bar.pageStep();
        option.singleStep = bar.singleStep();
        return bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
    };
    EXPECT_LE(sliderAt(bar.minimum()).top(), 2);
    // QRect::bottom() is top + height − 1, so a handle flush with the end gives height − 1; like
    // the check at the top, this leaves two pixels of play.
    EXPECT_GE(sliderAt(bar.maximum()).bottom(), bar.height() - 3);

    // The handle is drawn in the text colour, and follows a new palette. The
    // track is clear, so the bar is seen over white.
    const auto handleColour = [&bar, &sliderAt] {
        // Moves the bar back to its minimum, so both colours are sampled with the handle in the
        // same place.
        const QRect slider = sliderAt(bar.minimum());
        QImage seen(bar.size(), QImage::Format_RGB32);
        seen.fill(Qt::white);
        // The temporary painter is destroyed at the end of this statement, so painting is finished
        // before the pixel is read.
        QPainter(&seen).drawPixmap(0, 0, bar.grab());
        return seen.pixelColor(slider.center());
    };
    const QColor light = handleColour();
    // The white background has lightness 255, so a value near that would mean only the background
    // was seen.
    EXPECT_LT(light.lightness(), 235) << "the handle is not drawn";
    QPalette dark = area.palette();
    dark.setColor(QPalette::WindowText, Qt::white);
    // Set on the area, not on the bar: the new text colour has to reach the bar through palette
    // inheritance.
    area.setPalette(dark);
    EXPECT_GT(handleColour().lightness(), light.lightness());
}

}  // namespace
}  // namespace quarn
