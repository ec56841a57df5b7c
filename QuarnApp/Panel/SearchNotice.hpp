// SearchNotice: the 118-high notice in the search column's state area, for an
// index being prepared, an empty or unopenable index, or a search without
// results: a picture, a headline, a detail and a hint, centred.
//
// Thread safety: main thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "QuarnApp/Panel/SearchLayout.hpp"

namespace quarn {

class ActivitySpinner;
class SearchModel;

class SearchNotice : public QWidget {
    Q_OBJECT

public:
    enum class Picture { spinner, warning, tray, magnifier };

    struct Texts {
        Picture picture = Picture::magnifier;
        QString headline;
        std::optional<QString> detail;
        int detailLines = 2;
        std::optional<QString> hint;
    };

    // What the notice of `area` says for the model as it is; `area` is one of
    // preparing, emptyIndex and noResults.
    [[nodiscard]] static Texts texts(SearchLayout::StateArea area, const SearchModel& model);

    explicit SearchNotice(QWidget* parent = nullptr);
    void show(const Texts& texts);
    [[nodiscard]] const Texts& shown() const noexcept { return texts_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void paintPicture(QPainter& painter, const QRectF& rect) const;

    Texts texts_;
    ActivitySpinner* spinner_;
};

}  // namespace quarn
