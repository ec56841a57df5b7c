// No Qt header may come before ManualFileEvents.hpp here.
#include "Platform/FileEvents/ManualFileEvents.hpp"

#include "ManualEvents.hpp"

namespace quarn::test {
namespace {

// The cast to a reference throws std::bad_cast for a source of another type, so a wrong source
// fails the test at once.
const ManualFileEvents& manual(const FileEventSource& source) { return dynamic_cast<const ManualFileEvents&>(source); }

}  // namespace

std::shared_ptr<FileEventSource> makeManualEvents() { return std::make_shared<ManualFileEvents>(); }

std::size_t streamCount(const FileEventSource& source) { return manual(source).channels().size(); }

void emitOnNewestStream(const FileEventSource& source, std::vector<std::string> paths) {
    manual(source).last()->emit(std::move(paths));
}

// Calls the notice callback held in the newest stream's options directly, so no file event is
// involved.
void noticeOnNewestStream(const FileEventSource& source, const std::string& line) {
    manual(source).last()->options().notice(line);
}

}  // namespace quarn::test
