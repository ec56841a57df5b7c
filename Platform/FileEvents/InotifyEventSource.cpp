/*
 * Creates inotify streams that all carry this source's tuning, refusing options without a queue or
 * callback; system() shares one source, built on first use.
 */
#include "Platform/FileEvents/InotifyEventSource.hpp"

namespace quarn {

std::unique_ptr<FileEventStream> InotifyEventSource::createStream(FileEventStreamOptions options) {
    if (!options.queue || !options.callback) return nullptr;
    return std::make_unique<InotifyEventStream>(std::move(options), tuning_);
}

std::shared_ptr<FileEventSource> FileEventSource::system() {
    static const std::shared_ptr<FileEventSource> source = std::make_shared<InotifyEventSource>();
    return source;
}

}  // namespace quarn
