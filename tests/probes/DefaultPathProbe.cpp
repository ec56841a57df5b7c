// quarn_default_path_probe: prints SearchService::defaultPath() as a fresh
// process computes it from its environment, for SearchServiceTest, whose own
// process has computed its path long before. Prints "changed" instead when a
// second call, after QUARN_DB has changed, gives another path. A thread keeps
// asking for the path while the process exits, as a background task may:
// exit status 0, nothing the address sanitizer reports.
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "QuarnApp/SearchService.hpp"

namespace {

// Set once the asking thread has its first answer; trivially destroyed.
std::atomic<bool> asking{false};

}  // namespace

int main() {
    const QByteArray first = quarn::SearchService::defaultPath().toUtf8();
    ::setenv("QUARN_DB", "/elsewhere.sqlite", 1);
    const QByteArray second = quarn::SearchService::defaultPath().toUtf8();
    std::fputs(first == second ? first.constData() : "changed", stdout);
    std::fflush(stdout);
    std::thread([] {
        for (;;) {
            const QString path = quarn::SearchService::defaultPath();
            asking.store(!path.isEmpty());
        }
    }).detach();
    while (!asking.load()) std::this_thread::yield();
    return 0;
}
