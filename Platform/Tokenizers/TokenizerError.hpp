// TokenizerError: why a tokenizer could not be loaded or used. Messages read
// "<context>: <detail>".
#pragma once

#include <stdexcept>
#include <string>

namespace quarn {

class TokenizerError : public std::runtime_error {
public:
    enum class Kind {
        NotFound,             // the model folder has no tokenizer files
        Unsupported,          // a tokenizer class or feature this library does not implement
        Corrupt,              // tokenizer files that cannot be read
        MissingChatTemplate,  // the model has no chat template
    };

    TokenizerError(Kind kind, const std::string& context, const std::string& detail)
        : std::runtime_error(context + ": " + detail), kind_(kind) {}

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

}  // namespace quarn
