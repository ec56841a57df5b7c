// joined(): one callback that calls two, for the shell's work that carries
// on the callbacks of work it replaces (a run the next run takes over, the
// runs waiting on a repair of the index).
//
// Thread safety: the joined callback is called as its parts would be.
#pragma once

#include <functional>
#include <utility>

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

}  // namespace quarn::Shell
