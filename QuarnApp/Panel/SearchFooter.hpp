// SearchFooter: the 34-high row below the result list: key hints, a note
// (unmatched words, the filter examples, or the hidden code files) and the
// result count.
//
// Thread safety: main thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <utility>
#include <vector>

#include "QuarnApp/Style/Palette.hpp"

namespace quarn {

class SearchModel;

class SearchFooter : public QWidget {
    Q_OBJECT

public:
    static constexpr int rowHeight = 34;

    struct Hint {
        QString key;
        QString label;
        bool operator==(const Hint&) const = default;
    };
    struct Texts {
        std::vector<Hint> hints;
        QString note;
        Foreground noteStyle = Foreground::quaternary;
        QString count;
        bool operator==(const Texts&) const = default;
    };

    [[nodiscard]] static Texts texts(SearchModel& model);

    explicit SearchFooter(QWidget* parent = nullptr);
    // Shows `texts`; the texts on show already repaint nothing.
    void show(Texts texts);
    [[nodiscard]] const Texts& shown() const noexcept { return texts_; }
    // The note as it is drawn in the room the hints and the count leave:
    // whole examples of the filter note ("type:pdf  type:animation") rather
    // than one cut in the middle; only a single part too wide for the room
    // is elided.
    [[nodiscard]] QString drawnNote() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Where the hints end and the count begins, from the left edge.
    [[nodiscard]] qreal hintsEnd() const;
    [[nodiscard]] qreal countWidth() const;
    [[nodiscard]] qreal noteWidth() const;

    Texts texts_;
};

}  // namespace quarn
