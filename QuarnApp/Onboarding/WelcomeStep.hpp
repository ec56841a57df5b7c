// WelcomeStep: the first page of the setup window. The scanning-files hero
// (236 high, 26 from the top); the product line (the app icon at 26 beside
// "QUARN" in the highlight colour), the title and the subtitle (at most 470
// wide), centred; and three selling points across the width, 46 from the
// edges and 30 apart, whose texts wrap rather than being cut.
//
// Thread safety: main thread only.
#pragma once

#include <QWidget>
#include <array>
#include <string>

namespace quarn {

class ReduceMotion;
class ScanningFilesHero;
class WrappingText;

class WelcomeStep : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeroHeight = 236;
    static constexpr int kHeroTop = 26;
    static constexpr int kSubtitleWidth = 470;
    static constexpr int kSide = 46;

    struct Point {
        std::string symbol;
        QString title;
        QString detail;
    };
    [[nodiscard]] static const std::array<Point, 3>& points();

    // `reduceMotion` may be null and must outlive the page.
    explicit WelcomeStep(const ReduceMotion* reduceMotion = nullptr, QWidget* parent = nullptr);

    // One selling point: the symbol, the title and the wrapping detail.
    [[nodiscard]] static QWidget* point(const std::string& symbol, const QString& title, const QString& detail);

    [[nodiscard]] ScanningFilesHero* hero() const { return hero_; }
    [[nodiscard]] WrappingText* title() const { return title_; }
    [[nodiscard]] WrappingText* subtitle() const { return subtitle_; }
    [[nodiscard]] QWidget* pointRow() const { return pointRow_; }

private:
    ScanningFilesHero* hero_;
    WrappingText* title_;
    WrappingText* subtitle_;
    QWidget* pointRow_;
};

}  // namespace quarn
