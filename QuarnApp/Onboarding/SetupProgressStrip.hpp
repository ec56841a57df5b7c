// SetupProgressStrip: one line that says where setup stands: an icon, a
// title and a detail, and a bar while there is a fraction to show, on a
// card 50 high with corners of 12.
//
//   stage        icon                 title                           bar
//   downloading  spinner              "Downloading <model, lower case>" fraction
//   indexing     spinner              "Reading your files"           processed ÷ scanned (≤ 1)
//   finished     green check          "Ready — <files> files searchable"
//   failed       orange triangle      "Setup did not finish"          (detail: the message)
//   notStarted   clock                "Setup has not started"
//
// After a failed download (the reason given, "Could not reach the model
// hub"), setup goes on without the models, and the strip says so:
//   indexing     spinner              "Download failed — reading your files anyway"
//                                     (detail: the reason · the progress)
//   finished     orange triangle      "Ready — <files> files searchable"
//                                     (detail: the reason, that search works, how to retry)
//
// Numbers are formatted for the locale, with grouping; folder positions are
// plain digits. The bar is 140 wide and pins its value to 0…1.
//
// Thread safety: main thread only; contentFor() is pure.
#pragma once

#include <QLocale>
#include <QString>
#include <QWidget>
#include <optional>

#include "QuarnApp/SetupStage.hpp"

namespace quarn {

class LinearProgress;
class ProgressSpinner;
class ReduceMotion;
class SymbolView;
class WrappingText;

class SetupProgressStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 50;
    static constexpr int kBarWidth = 140;

    enum class Icon { spinner, finished, failed, notStarted };

    struct Content {
        Icon icon = Icon::notStarted;
        QString title;
        std::optional<QString> detail;
        std::optional<double> bar;  // as computed; the bar pins it
        bool operator==(const Content&) const = default;
    };

    // `downloadProblem`: why the download failed, when it did.
    [[nodiscard]] static Content contentFor(const SetupStage& stage, const QLocale& locale = QLocale(),
                                            const std::optional<QString>& downloadProblem = std::nullopt);

    // `reduceMotion` may be null and must outlive the strip.
    explicit SetupProgressStrip(const ReduceMotion* reduceMotion = nullptr, QWidget* parent = nullptr);

    void setStage(const SetupStage& stage, const std::optional<QString>& downloadProblem = std::nullopt);
    [[nodiscard]] const Content& content() const { return content_; }

    [[nodiscard]] WrappingText* title() const { return title_; }
    [[nodiscard]] WrappingText* detail() const { return detail_; }
    [[nodiscard]] LinearProgress* bar() const { return bar_; }
    // The icon shown now.
    [[nodiscard]] QWidget* icon() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Content content_;
    ProgressSpinner* spinner_;
    SymbolView* finished_;
    SymbolView* failed_;
    SymbolView* notStarted_;
    WrappingText* title_;
    WrappingText* detail_;
    LinearProgress* bar_;
};

}  // namespace quarn
