/*
 * Reads and writes text on Qt's application-wide clipboard; the class keeps no state, so each call
 * looks the clipboard up anew and text() reports what it holds at that moment.
 */
#include "Clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace quarn {

namespace {

class SystemClipboard final : public Clipboard {
public:
    std::optional<QString> text() const override {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (data == nullptr || !data->hasText()) return std::nullopt;
        return data->text();
    }

    void setText(const QString& text) override {
        QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    }
};

}  // namespace

std::unique_ptr<Clipboard> makeSystemClipboard() { return std::make_unique<SystemClipboard>(); }

}  // namespace quarn
