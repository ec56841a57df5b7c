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
        // A note that tells something (unmatched words, hidden code) is drawn
        // whole: the last key hints give way to it. The filter examples give
        // way themselves, example by example.
        bool noteKeptWhole = false;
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
    // How many of the hints are drawn, from the first: all, unless a note kept
    // whole needs their room; the first (open) always is.
    [[nodiscard]] std::size_t drawnHints() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Where the first `hints` hints end, from the left edge.
    [[nodiscard]] qreal hintsEnd(std::size_t hints) const;
    [[nodiscard]] qreal countWidth() const;
    // The note's room beside the first `hints` hints and the count.
    [[nodiscard]] qreal noteWidth(std::size_t hints) const;

    Texts texts_;
};

}  // namespace quarn
