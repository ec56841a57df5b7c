// InotifyEventSource: the FileEventSource whose streams are
// InotifyEventStreams, all with the same tuning. FileEventSource::system() is
// one with the default tuning.
//
// Thread safety: createStream() from any thread.
#pragma once

#include "Platform/FileEvents/InotifyEventStream.hpp"

namespace quarn {

class InotifyEventSource final : public FileEventSource {
public:
    explicit InotifyEventSource(InotifyEventStream::Tuning tuning = {}) : tuning_(tuning) {}

    [[nodiscard]] std::unique_ptr<FileEventStream> createStream(FileEventStreamOptions options) override;

private:
    InotifyEventStream::Tuning tuning_;
};

}  // namespace quarn
