// PosixError: an operating-system failure, with its errno kept.
//
// Messages read "<context>: <strerror text>", e.g. "open /x/y: No such file or
// directory". All errno mapping of the project goes through this one type.
#pragma once

#include <stdexcept>
#include <string>

namespace quarn {

class PosixError : public std::runtime_error {
public:
    // Requires: `code` is an errno value (callers pass errno right after the
    // failing call).
    PosixError(const std::string& context, int code);

    int code() const noexcept { return code_; }

private:
    int code_;
};

}  // namespace quarn
