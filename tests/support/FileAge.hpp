// FileAge: a file's write time set so that the code which writes a file again
// at most once in 30 s finds it old or young, however long the steps of a test
// take on a loaded machine or however the wall clock moves meanwhile.
#pragma once

#include <filesystem>

namespace quarn::test {

// Stamps `path` as written a minute ago: old enough to be written again.
// Throws: std::filesystem::filesystem_error.
void makeOld(const std::filesystem::path& path);

// Stamps `path` as written an hour from now: too young to be written again
// for the next hour. Throws: std::filesystem::filesystem_error.
void makeYoung(const std::filesystem::path& path);

}  // namespace quarn::test
