// ModelHubError: why a model could not be found or fetched. Messages read
// "<context>: <detail>".
#pragma once

#include <stdexcept>
#include <string>

namespace quarn {

class ModelHubError : public std::runtime_error {
public:
    enum class Kind {
        InvalidRepositoryID,  // the id names no repository
        NotFound,             // no such repository, revision or file (HTTP 404, or nothing cached in local-only mode)
        Network,              // the hub could not be reached or the transfer broke off
        BadResponse,          // the hub answered with something this client cannot use
        SizeMismatch,         // a downloaded file is not the size the hub announced
        IO,                   // the cache folder could not be written (disk full, permissions)
    };

    ModelHubError(Kind kind, const std::string& context, const std::string& detail)
        : std::runtime_error(context + ": " + detail), kind_(kind) {}

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

}  // namespace quarn
