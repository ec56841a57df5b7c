#include "QuarnKit/Extract/ExtractionServer.hpp"

#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Platform/Linux/ConfinedProcess.hpp"
#include "Platform/Linux/FileDescriptor.hpp"
#include "Platform/Linux/Sandbox.hpp"
#include "QuarnKit/Extract/ExtractionWire.hpp"

namespace quarn::ExtractionServer {
namespace {

// A helper holds about 30 MiB once its libraries are loaded; the heap it
// keeps below this between files is left as it is.
constexpr std::uint64_t kTrimAboveBytes = std::uint64_t{96} << 20;

void allowCpuSeconds(unsigned seconds) {
    if (seconds == 0) return;
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return;
    const auto used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1);
    const rlimit limit{used + seconds, RLIM_INFINITY};
    ::setrlimit(RLIMIT_CPU, &limit);
}

// A waiting helper gives back what a large file took: its parent counts the
// resident sets of the busy helpers only. Trimming after every file would
// cost more than most files: it releases each free page of a fragmented heap
// by a call of its own, and each call interrupts the other processors.
void giveBackLargeHeap() {
    if (ConfinedProcess::residentBytesOf(::getpid()) > kTrimAboveBytes) ::malloc_trim(0);
}

// The next frame from `input`; nothing once the input ends or breaks.
std::optional<ExtractionWire::Frame> readFrame(int input, ExtractionWire::FrameReader& reader) {
    for (;;) {
        if (auto frame = reader.next()) return frame;
        if (reader.broken()) return std::nullopt;
        char buffer[4096];
        const ssize_t got = ::read(input, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        reader.append(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
}

// Ends the process once the parent's end of the request pipe closes, even
// while a file is being read: a helper never outlives its parent for long.
void exitOnHangUp(int input) {
    std::thread([input] {
        pollfd watch{input, 0, 0};  // no events asked: only a hang-up or error wakes
        while (::poll(&watch, 1, -1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }).detach();
}

// Answers one extraction request: the text pieces as they come, then the
// result. False when a reply could not be written.
bool answerExtraction(int output, const ExtractionWire::Request& request, const Extract& extract) {
    bool written = true;
    ExtractLimits limits;
    limits.onText = [&](std::string_view piece) {
        written = written && writeAll(output, ExtractionWire::frame(ExtractionWire::Kind::Text, piece));
    };
    const Extraction extraction = extract ? extract(request.path, request.maxOCRPages, limits) : Extraction{};
    return written && writeAll(output, ExtractionWire::frame(ExtractionWire::Kind::Result,
                                                             ExtractionWire::encodeExtraction(extraction)));
}

bool answerThumbnail(int output, const ExtractionWire::ThumbnailRequest& request, const Thumbnail& thumbnail) {
    const int side = std::min(request.side, ExtractionWire::kMaxPictureSide);
    const Bitmap picture = thumbnail && side > 0 ? thumbnail(request.path, side) : Bitmap();
    return writeAll(output, ExtractionWire::frame(ExtractionWire::Kind::Picture, ExtractionWire::encodePicture(picture)));
}

// Answers the request in `frame`; false when it is malformed or its reply
// could not be written.
bool answer(int output, const ExtractionWire::Frame& frame, const Readers& readers) {
    if (frame.kind == ExtractionWire::Kind::Request) {
        const auto request = ExtractionWire::decodeRequest(frame.payload);
        return request && answerExtraction(output, *request, readers.extract);
    }
    if (frame.kind == ExtractionWire::Kind::Thumbnail) {
        const auto request = ExtractionWire::decodeThumbnailRequest(frame.payload);
        return request && answerThumbnail(output, *request, readers.thumbnail);
    }
    return false;
}

}  // namespace

int serve(int input, int output, const Readers& readers, unsigned cpuSecondsPerFile) {
    ExtractionWire::FrameReader reader;
    while (auto frame = readFrame(input, reader)) {
        allowCpuSeconds(cpuSecondsPerFile);
        if (!answer(output, *frame, readers)) return 1;
        giveBackLargeHeap();
    }
    return reader.broken() ? 1 : 0;
}

int run(int argc, char** argv, const Readers& readers) {
    unsigned cpuSeconds = kCpuSecondsPerFile;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cpu-seconds") != 0 || i + 1 == argc) return 2;
        cpuSeconds = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    }
    const FileDescriptor replies(::dup(STDOUT_FILENO));
    if (!replies || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
    static_cast<void>(Sandbox::confine());
    exitOnHangUp(STDIN_FILENO);
    return serve(STDIN_FILENO, replies.get(), readers, cpuSeconds);
}

}  // namespace quarn::ExtractionServer
