// SearchFieldRow: the 64-high row at the top of the search column: the
// application glyph, the query field with its completion ghost painted behind
// the typed text, and the activity slot with a small spinner while a search
// runs.
//
// The field writes the model's query on every edit; Return opens the current
// result and asks for dismissal.
//
// Thread safety: main thread only.
#pragma once

#include <QLineEdit>
#include <QWidget>
#include <functional>

namespace quarn {

class SearchModel;

// The field: plain, with the ghost suffix drawn just after the text when it fits.
class GhostLineEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit GhostLineEdit(QWidget* parent = nullptr);
    void setGhost(const QString& suffix);
    [[nodiscard]] const QString& ghost() const noexcept { return ghost_; }
    // Whether the ghost is drawn: it is set and the text with it fits the field.
    [[nodiscard]] bool ghostShown() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] qreal textStart() const;
    QString ghost_;
};

// A small indeterminate spinner that turns while it is running.
class ActivitySpinner : public QWidget {
    Q_OBJECT

public:
    ActivitySpinner(qreal scale, QWidget* parent = nullptr);
    void setRunning(bool running);
    [[nodiscard]] bool running() const noexcept { return timer_ != 0; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    qreal scale_;
    int timer_ = 0;
    int step_ = 0;
};

class SearchFieldRow : public QWidget {
    Q_OBJECT

public:
    SearchFieldRow(SearchModel& model, std::function<void()> onDismiss, QWidget* parent = nullptr);

    // Takes the model's query, placeholder, ghost and activity.
    void refresh();
    [[nodiscard]] GhostLineEdit& field() noexcept { return *field_; }
    [[nodiscard]] ActivitySpinner& spinner() noexcept { return *spinner_; }

private:
    SearchModel& model_;
    std::function<void()> onDismiss_;
    GhostLineEdit* field_;
    ActivitySpinner* spinner_;
};

}  // namespace quarn
