// EmbeddingRuntimeError: why the text-embedding runtime could not load or run
// a model. Messages read "<context>: <detail>".
#pragma once

#include <stdexcept>
#include <string>

namespace quarn {

class EmbeddingRuntimeError : public std::runtime_error {
public:
    enum class Kind {
        InvalidRepositoryID,   // a model id that names no hub repository; detail() is the id
        MissingChatTemplate,   // the model's tokenizer has no chat template
        Unsupported,           // a model type, activation, data type or pooling this runtime cannot run
        Corrupt,               // a model file that is damaged or does not match its configuration
        NotFound,              // a model file that is missing
        InvalidInput,          // token ids or shapes that the model cannot take
        TooLarge,              // a model that would take more memory than one model may on this computer
    };

    EmbeddingRuntimeError(Kind kind, const std::string& context, const std::string& detail);

    Kind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }

private:
    Kind kind_;
    std::string detail_;
};

}  // namespace quarn
