// FakeClipboard: a Clipboard that keeps its text in memory, for tests of the
// application's copy actions.
#pragma once

#include "Platform/Clipboard/Clipboard.hpp"

namespace quarn::test {

class FakeClipboard final : public Clipboard {
public:
    std::optional<QString> text() const override { return text_; }
    void setText(const QString& text) override { text_ = text; }

    // Empties it, as another application taking the clipboard with an image would.
    void clear() { text_.reset(); }

private:
    std::optional<QString> text_;
};

}  // namespace quarn::test
