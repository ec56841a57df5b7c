// quarn_default_path_probe: prints SearchService::defaultPath() as a fresh
// process computes it from its environment, for SearchServiceTest, whose own
// process has computed its path long before. Prints "changed" instead when a
// second call, after QUARN_DB has changed, gives another path. Exit status 0.
#include <stdlib.h>

#include <cstdio>

#include "QuarnApp/SearchService.hpp"

int main() {
    const QByteArray first = quarn::SearchService::defaultPath().toUtf8();
    ::setenv("QUARN_DB", "/elsewhere.sqlite", 1);
    const QByteArray second = quarn::SearchService::defaultPath().toUtf8();
    std::fputs(first == second ? first.constData() : "changed", stdout);
    return 0;
}
