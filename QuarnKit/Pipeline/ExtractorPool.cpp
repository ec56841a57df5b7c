#include "QuarnKit/Pipeline/ExtractorPool.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>

#include "QuarnKit/Extract/ExtractionWire.hpp"
#include "QuarnKit/Extract/TextBudget.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/SourceFiles.hpp"

namespace quarn {
namespace {

using Clock = ConfinedProcess::Clock;

// How often a waiting slot looks at its helper's resident set.
constexpr auto kMemoryLook = std::chrono::milliseconds(50);

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kBoundAddressSpace = false;
#else
constexpr bool kBoundAddressSpace = true;
#endif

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
    // Takes the frames that have arrived; false when the stream is malformed.
    bool take(ExtractionWire::FrameReader& reader) {
        while (auto frame = reader.next()) {
            if (frame->kind == ExtractionWire::Kind::Text) {
                pieces_.append(frame->payload);
            } else if (frame->kind == ExtractionWire::Kind::Result) {
                result_ = ExtractionWire::decodeExtraction(frame->payload);
                return result_.has_value();
            } else {
                return false;
            }
        }
        return !reader.broken();
    }

    const std::optional<Extraction>& result() const { return result_; }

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

}  // namespace

struct ExtractorPool::Slot {
    std::optional<ConfinedProcess> helper;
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
    for (int i = 0; i < slots; ++i) slots_.push_back(std::make_unique<Slot>());
}

ExtractorPool::~ExtractorPool() = default;

ConfinedProcess::Limits ExtractorPool::limits() const {
    return {kBoundAddressSpace ? options_.memoryBytes : 0};
}

bool ExtractorPool::overMemory(Slot& slot, std::uint64_t resident) const {
    slot.resident.store(resident, std::memory_order_relaxed);
    if (resident > options_.memoryBytes) return true;
    std::uint64_t total = 0, largest = 0;
    for (const auto& other : slots_) {
        const std::uint64_t bytes = other->resident.load(std::memory_order_relaxed);
        total += bytes;
        largest = std::max(largest, bytes);
    }
    return total > options_.totalMemoryBytes && resident == largest;
}

ExtractorPool::Result ExtractorPool::extract(int slot, const std::filesystem::path& path, int maxOCRPages) {
    if (!useHelper_ || readInProcess(path)) return {Extractor::extract(path, maxOCRPages), Outcome::InProcess};
    return extractInHelper(*slots_.at(static_cast<std::size_t>(slot)), path, maxOCRPages);
}

ExtractorPool::Result ExtractorPool::extractInHelper(Slot& slot, const std::filesystem::path& path,
                                                     int maxOCRPages) {
    const auto deadline = Clock::now() + options_.deadline;
    if (!slot.helper) {
        slot.helper = ConfinedProcess::start(options_.helper, {"--cpu-seconds", std::to_string(options_.cpuSeconds)},
                                             limits());
        if (!slot.helper) return {{}, Outcome::Crashed};
    }
    ConfinedProcess& helper = *slot.helper;
    const std::string request =
        ExtractionWire::frame(ExtractionWire::Kind::Request, ExtractionWire::encodeRequest({path, maxOCRPages}));
    ExtractionWire::FrameReader reader;
    Reply reply;
    Outcome failure = Outcome::Crashed;
    if (helper.send(request)) {
        for (;;) {
            std::string bytes;
            const auto got = helper.receive(bytes, std::min(deadline, Clock::now() + kMemoryLook));
            if (got && *got == 0) break;  // the helper ended
            reader.append(bytes);
            if (!reply.take(reader)) break;
            if (reply.result()) {
                slot.resident.store(0, std::memory_order_relaxed);
                return {*reply.result(), Outcome::Read};
            }
            if (Clock::now() >= deadline) {
                failure = Outcome::TimedOut;
                break;
            }
            if (overMemory(slot, helper.residentBytes())) {
                failure = Outcome::OutOfMemory;
                break;
            }
        }
    }
    slot.resident.store(0, std::memory_order_relaxed);
    const ConfinedProcess::Exit exit = helper.kill();
    slot.helper.reset();
    if (failure == Outcome::Crashed && exit.signalled && exit.code == SIGXCPU) failure = Outcome::TimedOut;
    if (failure == Outcome::TimedOut) return {std::move(reply).partial(), failure};
    return {{}, failure};
}

}  // namespace quarn
