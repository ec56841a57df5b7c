/*
 * Sets a file's last write time to the file clock's current reading plus a signed offset; the
 * helpers differ only in that offset.
 */
#include "FileAge.hpp"

#include <chrono>

namespace quarn::test {
namespace {

void stamp(const std::filesystem::path& path, std::filesystem::file_time_type::duration fromNow) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + fromNow);
}

}  // namespace

void makeOld(const std::filesystem::path& path) { stamp(path, -std::chrono::minutes(1)); }

// The empty braces make a zero duration.
void makeYoung(const std::filesystem::path& path) { stamp(path, {}); }

void makeAheadOfTheClock(const std::filesystem::path& path) { stamp(path, std::chrono::hours(1)); }

}  // namespace quarn::test
