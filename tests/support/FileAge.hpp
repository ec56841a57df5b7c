// FileAge: a file's write time set so that the code which writes a file again
// at most once in 30 s finds it old or young, however long the steps of a test
// take on a loaded machine or however the wall clock moves meanwhile.
#pragma once

#include <filesystem>

namespace quarn::test {

// Stamps `path` as written a minute ago: old enough to be written again.
// Throws: std::filesystem::filesystem_error.
void makeOld(const std::filesystem::path& path);

// Stamps `path` as written now: too young to be written again for the next
// 30 s. Call it right before the step that asks, so that even a slow machine
// asks well within that time. Throws: std::filesystem::filesystem_error.
void makeYoung(const std::filesystem::path& path);

// Stamps `path` as written an hour from now, as a clock set back or a
// restored backup leaves a file: not young, however near its date.
// Throws: std::filesystem::filesystem_error.
void makeAheadOfTheClock(const std::filesystem::path& path);

}  // namespace quarn::test
