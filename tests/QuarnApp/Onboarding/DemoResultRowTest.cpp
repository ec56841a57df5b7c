// The demo's rows fit their subtitles as the panel's rows do: the folder
// gives way first and no word is cut in two ("componen…onent" was).
#include "QuarnApp/Onboarding/Demo/DemoResultRow.hpp"

#include <gtest/gtest.h>

#include <QStringList>

#include "QuarnApp/Style/Palette.hpp"

namespace quarn {
namespace {

TEST(DemoResultRow, SubtitleKeepsItsWordsWholeInAnyRoom) {
    const QString subtitle = QStringLiteral("~/\u2026/apps/mobile-app/components \u00b7 component dashboard streak sheet");
    const QStringList words = QString(subtitle).replace('/', ' ').split(' ', Qt::SkipEmptyParts);
    const QFontMetricsF metrics(panelFont(9.5));
    for (const qreal width : {140.0, 200.0, 260.0, 320.0, 600.0}) {
        SCOPED_TRACE(width);
        const QString fitted = DemoResultRow::fittedSubtitle(subtitle, metrics, width);
        SCOPED_TRACE(fitted.toStdString());
        EXPECT_LE(metrics.horizontalAdvance(fitted), width);
        for (QString piece : QString(fitted).replace('/', ' ').split(' ', Qt::SkipEmptyParts)) {
            if (piece != QStringLiteral("\u2026")) piece.remove(QStringLiteral("\u2026"));
            EXPECT_TRUE(piece.isEmpty() || words.contains(piece)) << piece.toStdString();
        }
    }
    EXPECT_EQ(DemoResultRow::fittedSubtitle(subtitle, metrics, 600), subtitle);
}

}  // namespace
}  // namespace quarn
