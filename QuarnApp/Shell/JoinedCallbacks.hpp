// joined() and addEachOnce(): one callback that calls two, and one list of
// folders from two, for the shell's work that carries on the callbacks and
// folders of work it replaces (a run the next run takes over, the runs
// waiting on a repair of the index).
//
// Thread safety: the joined callback is called as its parts would be.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

namespace quarn::Shell {

// Both callbacks, the first's first; either may be empty.
template <class... Args>
std::function<void(Args...)> joined(std::function<void(Args...)> first, std::function<void(Args...)> second) {
    if (!first) return second;
    if (!second) return first;
    return [first = std::move(first), second = std::move(second)](Args... args) {
        first(args...);
        second(args...);
    };
}

// `folders`, then those of `more` not among them.
inline void addEachOnce(std::vector<std::filesystem::path>& folders, const std::vector<std::filesystem::path>& more) {
    for (const std::filesystem::path& folder : more)
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
}

}  // namespace quarn::Shell
