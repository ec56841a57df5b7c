// PromptLayout: the text of a one-turn request — the user's picture, then the
// user's text — as the model's chat template lays it out:
//
//   <|im_start|>User:<image block><text><end_of_utterance>\nAssistant:
//
// where the image block is <fake_token_around_image><global-img>, then
// imageSequenceLength <image> tokens, then <fake_token_around_image>: the
// whole picture as one tile.
//
// The template itself is not evaluated: it is checked to hold the pieces of
// that layout (the turn opener, the role written capitalised, the colon
// without a space before a picture, the picture marker, the end of the turn
// and the assistant's prompt), and a template without them is refused.
//
// Thread safety: a value.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace quarn {

class PromptLayout {
public:
    static constexpr const char* kImageToken = "<image>";
    static constexpr const char* kAroundImageToken = "<fake_token_around_image>";
    static constexpr const char* kGlobalImageToken = "<global-img>";
    static constexpr const char* kEndOfUtterance = "<end_of_utterance>";

    // The chat template of `folder`: chat_template.jinja, else the
    // "chat_template" of chat_template.json, else that of
    // tokenizer_config.json (a text, or the entry named "default" of a list).
    // Throws VisionLanguageError: NotFound when there is none, Corrupt when
    // the file is unreadable.
    static std::string readTemplate(const std::filesystem::path& folder);

    // Throws VisionLanguageError(Unsupported) naming the first piece of the
    // layout that `chatTemplate` lacks.
    static PromptLayout fromTemplate(const std::string& chatTemplate, std::size_t imageSequenceLength);

    // The request's text, ready for the tokenizer (markers matched whole).
    std::string prompt(const std::string& text) const;

private:
    std::string imageBlock_;
};

}  // namespace quarn
