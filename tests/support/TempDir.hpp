// TempDir: a temporary folder for one test, removed with everything in it when
// the object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quarn::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `bytes` to `relative` (creating parent folders); returns its path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

// The bytes of `file`; empty when it cannot be read.
std::string fileContents(const std::filesystem::path& file);

}  // namespace quarn::test
