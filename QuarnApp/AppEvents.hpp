// AppEvents: the process-wide events between parts of the application.
//
// Thread safety: post...() may be called from any thread; the signals are
// always emitted on the main thread.
#pragma once

#include <QObject>

namespace quarn {

class AppEvents : public QObject {
    Q_OBJECT
public:
    // The one instance, living on the main thread.
    // Requires: the QApplication exists.
    [[nodiscard]] static AppEvents& shared();

    // Emits indexChanged() on the main thread, after the caller returns.
    void postIndexChanged();

signals:
    // The index gained files or captions (an indexing run or a caption slice
    // ended, or a watcher batch wrote or removed files); views of index
    // statistics reload.
    void indexChanged();

private:
    AppEvents();
};

}  // namespace quarn
