// MenuRebuilds: merges the rebuilds of the tray menu asked for in quick
// succession. Over D-Bus every new menu makes the tray host read it whole, and
// a host may close a menu the user holds open, so the menu is rebuilt at most
// once per window: the first request rebuilds at once and opens a window of
// kWindow; requests inside it merge into one rebuild at its end, which opens
// the next window.
//
// Thread safety: main thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace quarn {

class MenuRebuilds : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kWindow{250};

    explicit MenuRebuilds(std::function<void()> rebuild, QObject* parent = nullptr);

    // Rebuilds now, or at the end of the open window.
    void request();

    // How many rebuilds have run.
    [[nodiscard]] int count() const { return count_; }

private:
    void run();

    const std::function<void()> rebuild_;
    QTimer window_;
    bool pending_ = false;
    int count_ = 0;
};

}  // namespace quarn
