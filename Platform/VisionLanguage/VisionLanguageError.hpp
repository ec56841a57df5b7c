// VisionLanguageError: why the vision-language runtime could not load a model
// or answer a request. Messages read "<context>: <detail>".
#pragma once

#include <stdexcept>
#include <string>

namespace quarn {

class VisionLanguageError : public std::runtime_error {
public:
    enum class Kind {
        NotFound,        // a model file that is missing
        Corrupt,         // a model file that is damaged or disagrees with the configuration
        Unsupported,     // a model type, activation, resampling or template this runtime cannot run
        InvalidPicture,  // a picture that cannot be read or decoded
        InvalidInput,    // a request the model cannot take (a prompt longer than its positions)
        TooLarge,        // a model or request that would take more memory than one model may on this computer
    };

    VisionLanguageError(Kind kind, const std::string& context, const std::string& detail)
        : std::runtime_error(context + ": " + detail), kind_(kind) {}

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

}  // namespace quarn
