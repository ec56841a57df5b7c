// FilterChipRow: the 30-high row of the active filters' chips, led by the
// code-scope chip while code scope is on (which then stands for "code").
//
// Thread safety: main thread only.
#pragma once

#include <QRectF>
#include <QStringList>
#include <QWidget>
#include <optional>

namespace quarn {

class SearchModel;

class FilterChipRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int rowHeight = 30;

    explicit FilterChipRow(const SearchModel& model, QWidget* parent = nullptr);

    // The plain chips' texts, in order, "code" left out in code scope.
    [[nodiscard]] static QStringList chipTexts(const QStringList& activeFilters, bool codeScope);
    [[nodiscard]] static QString codeChipToolTip();

    // Where each chip goes: the code-scope chip first when shown.
    struct Geometry {
        std::optional<QRectF> codeChip;
        std::vector<QRectF> chips;
    };
    [[nodiscard]] Geometry geometry() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    const SearchModel& model_;
};

}  // namespace quarn
