// TemporaryFile: a file of our own in the user's temporary folder, removed
// when the object goes away.
//
// Invariants:
//   1. The file is created exclusively (O_CREAT | O_EXCL | O_NOFOLLOW): an
//      existing file, or a symbolic link planted under the name, is never
//      followed, opened or overwritten.
//   2. Only the user can read or write it (mode 0600).
//   3. Its name holds a random version-4 UUID from the kernel's random
//      source, so it cannot be guessed in advance.
//   4. Removal is best effort: a failure to delete is ignored.
//
// Thread safety: distinct objects may be used at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

class TemporaryFile {
public:
    // $TMPDIR when it is set and not empty, else /tmp.
    static std::filesystem::path folder();

    // A new random UUID in its canonical upper-case text form
    // (8-4-4-4-12 hex digits); empty when the random source fails.
    static std::string uuidString();

    // A file named `prefix` + uuidString() + `suffix` in folder(), holding
    // `bytes`; nothing when it cannot be created or written in full (a
    // partly written file is removed).
    static std::optional<TemporaryFile> write(std::string_view prefix, std::string_view suffix, std::string_view bytes);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    void remove() noexcept;

    std::filesystem::path path_;  // empty once moved from
};

}  // namespace quarn
