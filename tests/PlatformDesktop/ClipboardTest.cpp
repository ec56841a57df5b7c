/*
 * Compares the clipboard service with Qt's own clipboard in both directions: what the service
 * writes Qt must read, and what others put there the service must report, with nullopt when it is
 * not text.
 */
#include "Platform/Clipboard/Clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(Clipboard, TextWrittenReadsBackWhole) {
    auto clipboard = makeSystemClipboard();
    // The magnifier takes two UTF-16 units, and the blanks-only string must come back as text,
    // neither trimmed nor taken for nothing.
    for (const QString& text : {QString("plain"), QString::fromUtf8("Ünïcode 文件 🔍\nsecond line\t&<>"),
                                QString("   ")}) {
        SCOPED_TRACE(text.toStdString());
        clipboard->setText(text);
        EXPECT_EQ(clipboard->text(), text);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    }
}

TEST(Clipboard, HoldsNoTextWhenAnotherKindOfDataTookIt) {
    auto clipboard = makeSystemClipboard();
    clipboard->setText("before");
    auto* image = new QMimeData;  // the clipboard takes it over
    image->setImageData(QImage(4, 4, QImage::Format_RGB32));
    QGuiApplication::clipboard()->setMimeData(image);
    EXPECT_EQ(clipboard->text(), std::nullopt);

    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(clipboard->text(), std::nullopt);
}

// The service is created after the text was put, so it cannot rely on having seen the change.
TEST(Clipboard, ReadsTextAnotherWriterPut) {
    QGuiApplication::clipboard()->setText("from elsewhere");
    EXPECT_EQ(makeSystemClipboard()->text(), QString("from elsewhere"));
}

}  // namespace
}  // namespace quarn
