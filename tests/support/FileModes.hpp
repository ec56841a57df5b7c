// FileModes: the permission bits of what a test made, a umask held for one
// test, and the entries of a folder that are readable by others.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.hpp"

namespace quarn::test {

// The permission bits (07777) of `path` itself, a link not followed; a
// failed test expectation and 0 when it is absent.
unsigned modeOf(const std::filesystem::path& path);

// Gives `path` (itself, not a link's target) the mode `mode`.
void setMode(const std::filesystem::path& path, unsigned mode);

// Holds the process's umask at `mask` until it goes away.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// A test run once per umask of its parameter, in a folder made before the
// umask is set. Each suite derives a class of its own name from it.
class UnderUmask : public testing::TestWithParam<mode_t> {
protected:
    TempDir dir_;
    ScopedUmask umask_{GetParam()};
};

// Every entry below `folder` (not `folder` itself, not into links) that is
// not owner-only: a folder of mode other than 0700, a file other than 0600.
// Each as "<path relative to folder> <mode in octal>".
std::vector<std::string> sharedEntries(const std::filesystem::path& folder);

}  // namespace quarn::test
