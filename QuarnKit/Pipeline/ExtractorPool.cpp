#include "QuarnKit/Pipeline/ExtractorPool.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>

#include "Platform/Files/StallGuard.hpp"
#include "QuarnKit/Extract/ExtractionWire.hpp"
#include "QuarnKit/Extract/HelperSession.hpp"
#include "QuarnKit/Extract/TextBudget.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/SourceFiles.hpp"

namespace quarn {
namespace {

using Clock = HelperSession::Clock;
using Outcome = ExtractorPool::Outcome;

// Plain text and source files are decoded by our own few lines, with no
// native parser behind them: a helper would only add its round trip (about a
// millisecond) to files that take a tenth of one. RTF and JSON (which may be
// a Lottie animation) go to the helper.
bool readInProcess(const std::filesystem::path& path) {
    const std::string ext = PathNames::extension(path.native());
    if (ext == "rtf" || ext == "json") return false;  // RichText and a possible Lottie parse
    if (Extractor::plainTextExtensions().contains(ext)) return true;
    return ext.empty() && SourceFiles::isReadable(PathNames::lastComponent(path.native()));
}

bool isExecutable(const std::filesystem::path& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// What the helper streamed for one file, and its result once it came.
class Reply {
public:
    HelperSession::Step take(ExtractionWire::Frame&& frame) {
        if (frame.kind == ExtractionWire::Kind::Text) {
            pieces_.append(frame.payload);
            return HelperSession::Step::More;
        }
        if (frame.kind == ExtractionWire::Kind::Result) result_ = ExtractionWire::decodeExtraction(frame.payload);
        return result_ ? HelperSession::Step::Whole : HelperSession::Step::Malformed;
    }

    Extraction result() && { return std::move(*result_); }

    // The text streamed so far, as the extraction of a file stopped early.
    Extraction partial() && {
        Extraction out;
        out.text = std::move(pieces_).take();
        return out;
    }

private:
    TextBudget pieces_{ExtractLimits{}.textBytes};
    std::optional<Extraction> result_;
};

Outcome outcomeOf(HelperSession::End end) {
    switch (end) {
        case HelperSession::End::Answered: return Outcome::Read;
        case HelperSession::End::Crashed: return Outcome::Crashed;
        case HelperSession::End::TimedOut: return Outcome::TimedOut;
        case HelperSession::End::OutOfMemory: return Outcome::OutOfMemory;
    }
    return Outcome::Crashed;
}

}  // namespace

struct ExtractorPool::Slot {
    HelperSession helper;
    // The helper's resident bytes when last looked at; 0 while it waits for a
    // file. Read by the other slots: relaxed, as it guards no other memory.
    std::atomic<std::uint64_t> resident{0};
};

std::optional<std::filesystem::path> ExtractorPool::besideExecutable(const char* name) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    std::filesystem::path helper = self.parent_path() / name;
    if (!isExecutable(helper)) return std::nullopt;
    return helper;
}

ExtractorPool::ExtractorPool(Options options, int slots)
    : options_(std::move(options)), useHelper_(isExecutable(options_.helper)) {
    for (int i = 0; i < slots; ++i) {
        slots_.push_back(std::make_unique<Slot>(
            HelperSession(options_.helper, {"--cpu-seconds", std::to_string(options_.cpuSeconds)}, limits())));
    }
}

ExtractorPool::~ExtractorPool() = default;

ConfinedProcess::Limits ExtractorPool::limits() const {
    return {ConfinedProcess::kBoundsAddressSpace ? options_.memoryBytes : 0};
}

bool ExtractorPool::overMemory(Slot& slot, std::uint64_t resident) const {
    slot.resident.store(resident, std::memory_order_relaxed);
    if (resident > options_.memoryBytes) return true;
    std::uint64_t helpers = 0, largest = 0;
    for (const auto& other : slots_) {
        const std::uint64_t bytes = other->resident.load(std::memory_order_relaxed);
        helpers += bytes;
        largest = std::max(largest, bytes);
    }
    // Read where the helpers are looked at, every few tens of milliseconds
    // per waiting slot: one small read of /proc.
    const std::uint64_t own = ConfinedProcess::residentBytesOf(::getpid());
    const std::uint64_t total = options_.totalMemoryBytes;
    const std::uint64_t helpersMay = std::max(total - std::min(own, total), total / 4);
    return helpers > helpersMay && resident == largest;
}

ExtractorPool::Result ExtractorPool::extract(int slot, const std::filesystem::path& path, int maxOCRPages) {
    if (StallGuard::refuses(path)) return {{}, Outcome::Refused};
    if (readInProcess(path)) return readHere(path, maxOCRPages);
    if (!useHelper_) return {Extractor::extract(path, maxOCRPages), Outcome::InProcess};
    return extractInHelper(*slots_.at(static_cast<std::size_t>(slot)), path, maxOCRPages);
}

ExtractorPool::Result ExtractorPool::readHere(const std::filesystem::path& path, int maxOCRPages) const {
    StallGuard::Attempt<Extraction> read = StallGuard::attempt(
        path, options_.deadline, [path, maxOCRPages] { return Extractor::extract(path, maxOCRPages); });
    if (read.outcome == StallGuard::Outcome::Refused) return {{}, Outcome::Refused};
    if (!read.value) return {{}, Outcome::TimedOut};
    return {std::move(*read.value), Outcome::InProcess};
}

ExtractorPool::Result ExtractorPool::extractInHelper(Slot& slot, const std::filesystem::path& path,
                                                     int maxOCRPages) {
    const std::string request =
        ExtractionWire::frame(ExtractionWire::Kind::Request, ExtractionWire::encodeRequest({path, maxOCRPages}));
    Reply reply;
    const HelperSession::End end = slot.helper.exchange(
        request, Clock::now() + options_.deadline,
        [&](ExtractionWire::Frame&& frame) { return reply.take(std::move(frame)); },
        [&](std::uint64_t resident) { return overMemory(slot, resident); });
    slot.resident.store(0, std::memory_order_relaxed);
    const Outcome outcome = outcomeOf(end);
    if (outcome == Outcome::Read) return {std::move(reply).result(), outcome};
    if (outcome == Outcome::TimedOut) return {std::move(reply).partial(), outcome};
    return {{}, outcome};
}

}  // namespace quarn
