/*
 * Renders a file's picture either in this process or by sending one framed request to a helper
 * process and decoding the frame that comes back. render() takes a session from the idle list, or
 * makes one when the list is empty, and offers it back after the exchange whatever its outcome.
 * The mutex guards just that list and is not held during an exchange, so several renders can run
 * side by side, each with its own session.
 */
#include "QuarnApp/Thumbnails/ThumbnailHelpers.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "Platform/Thumbnails/BitmapImages.hpp"
#include "Platform/Thumbnails/LinuxThumbnailGenerator.hpp"
#include "QuarnKit/Extract/ExtractionWire.hpp"
#include "QuarnKit/Extract/HelperSession.hpp"
#include "QuarnKit/Pipeline/ExtractorPool.hpp"

namespace quarn {

ThumbnailHelpers::Options ThumbnailHelpers::besideExecutable() {
    Options options;
    options.helper = ExtractorPool::besideExecutable("quarn-thumbnail").value_or(std::filesystem::path());
    return options;
}

// useHelper_ is initialised from options_, so options_ must stay declared first. The check runs
// once: a helper program that appears later is not noticed by this object.
ThumbnailHelpers::ThumbnailHelpers(Options options)
    : options_(std::move(options)),
      useHelper_(!options_.helper.empty() && ::access(options_.helper.c_str(), X_OK) == 0) {}

// Defaulted here, where HelperSession is a complete type; the header only declares it, and
// destroying idle_ needs the full definition.
ThumbnailHelpers::~ThumbnailHelpers() = default;

std::unique_ptr<HelperSession> ThumbnailHelpers::take() {
    {
        const std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            std::unique_ptr<HelperSession> session = std::move(idle_.back());
            idle_.pop_back();
            return session;
        }
    }
    // Where the address space is not bounded the limit passed is 0, and memoryBytes then acts
    // through the resident check in render().
    const std::uint64_t space = ConfinedProcess::kBoundsAddressSpace ? options_.memoryBytes : 0;
    return std::make_unique<HelperSession>(options_.helper,
                                           std::vector<std::string>{"--cpu-seconds", std::to_string(options_.cpuSeconds)},
                                           ConfinedProcess::Limits{space});
}

// A session beyond idleHelpers is destroyed with the parameter, after the lock is released. With
// the default of 2, a third one returned while two wait is dropped.
void ThumbnailHelpers::giveBack(std::unique_ptr<HelperSession> session) {
    const std::lock_guard lock(mutex_);
    if (idle_.size() < options_.idleHelpers) idle_.push_back(std::move(session));
}

std::optional<QImage> ThumbnailHelpers::render(const std::filesystem::path& path, int side) {
    side = std::min(side, ExtractionWire::kMaxPictureSide);
    if (!useHelper_) return LinuxThumbnailGenerator::renderContent(path, side);
    if (side < 1) return std::nullopt;
    const std::string request = ExtractionWire::frame(ExtractionWire::Kind::Thumbnail,
                                                      ExtractionWire::encodeThumbnailRequest({path, side}));
    std::optional<Bitmap> picture;
    // A frame of another kind, or a picture that does not decode, leaves `picture` empty and is
    // reported as malformed.
    const auto take = [&](ExtractionWire::Frame&& frame) {
        if (frame.kind == ExtractionWire::Kind::Picture) picture = ExtractionWire::decodePicture(frame.payload);
        return picture ? HelperSession::Step::Whole : HelperSession::Step::Malformed;
    };
    const auto overMemory = [&](std::uint64_t resident) { return resident > options_.memoryBytes; };
    // `this->` is needed because the lambda above hides the method of the same name.
    std::unique_ptr<HelperSession> session = this->take();
    const HelperSession::End end =
        session->exchange(request, HelperSession::Clock::now() + options_.deadline, take, overMemory);
    giveBack(std::move(session));
    // The end is tested first, since `picture` may be empty after any other one. The size is
    // checked on this side too: for a side of 256, a picture of 300 × 200 is refused.
    if (end != HelperSession::End::Answered || picture->width > side || picture->height > side) return std::nullopt;
    QImage image = BitmapImages::imageOf(*picture);
    if (image.isNull()) return std::nullopt;
    return image;
}

}  // namespace quarn
