// ScratchFolder: a private folder for short-lived work files, removed with
// everything in it when the object goes away.
//
// Invariants:
//   1. The folder is made by mkdtemp: its name is the prefix and a random
//      suffix, its mode 0700, and it never is a path that existed before (a
//      folder or a symbolic link planted under a guessed name is neither used
//      nor touched).
//   2. Every operation inside it walks from a descriptor of the folder, one
//      component at a time, without following a symbolic link: nothing is
//      ever read, written or removed outside the folder, whatever its
//      contents are replaced with meanwhile.
//   3. Removal deletes a symbolic link inside the folder, never its target.
//      It is best effort: what cannot be removed stays.
//
// Thread safety: distinct objects may be used at once; one object from one
// thread at a time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Linux/FileDescriptor.hpp"

namespace quarn {

class ScratchFolder {
public:
    // The places where private scratch folders may go, in order of preference:
    // the user's runtime folder when isPrivateFolder() holds for it, then
    // TemporaryFile::folder().
    [[nodiscard]] static std::vector<std::filesystem::path> places();

    // Whether `folder` is a folder (not a symbolic link) that the effective
    // user owns and that only that user can enter: mode 0700.
    [[nodiscard]] static bool isPrivateFolder(const std::filesystem::path& folder);

    // Makes a new folder `prefix` + six random characters in `place`.
    // Throws: PosixError ("mkdtemp <template>") when it cannot be made.
    [[nodiscard]] static ScratchFolder make(const std::filesystem::path& place, std::string_view prefix);

    ScratchFolder(ScratchFolder&& other) noexcept;
    ScratchFolder& operator=(ScratchFolder&& other) noexcept;
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder();

    // The folder's absolute path; empty once moved from or removed.
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

    // Makes the folder `relative` and its missing parents. Returns whether
    // it exists as a folder afterwards.
    bool makeFolders(const std::filesystem::path& relative);
    // Replaces the file `relative` by one holding `bytes`, through a fresh
    // file in the same folder renamed over it, so a reader sees the old or
    // the new content and never a part. A symbolic link of that name is
    // replaced, not followed. Returns whether it worked; its parent folder
    // must exist.
    bool writeFile(const std::filesystem::path& relative, std::string_view bytes);
    // Removes the file or symbolic link `relative`. Returns whether it did.
    bool removeFile(const std::filesystem::path& relative);

    // Removes the folder and everything in it now (invariant 3); then path()
    // is empty. Returns whether everything went.
    bool remove() noexcept;

private:
    ScratchFolder(std::filesystem::path path, FileDescriptor folder);

    // A descriptor of the folder that holds the last component of
    // `relative`, reached without following links; invalid when one
    // component is missing or not a folder.
    [[nodiscard]] FileDescriptor parentOf(const std::filesystem::path& relative) const;

    std::filesystem::path path_;
    FileDescriptor folder_;  // opened on the folder itself as mkdtemp made it
};

}  // namespace quarn
