/*
 * Produces the request text from a template found on disk and the user's words. readTemplate()
 * tries the possible files in order, fromTemplate() searches the result for fixed fragments and
 * builds the picture's marker block once, and prompt() only joins strings. The template text is
 * not kept: two accepted templates with the same image sequence length give equal layouts.
 */
#include "Platform/VisionLanguage/PromptLayout.hpp"

#include <fstream>
#include <iterator>
#include <optional>

#include "Platform/Json/JsonDocument.hpp"
#include "Platform/VisionLanguage/VisionLanguageError.hpp"

namespace quarn {
namespace {

using Kind = VisionLanguageError::Kind;

constexpr std::size_t kMaxTemplateFileBytes = 16u << 20;

// `text` is searched for literally; `meaning` is its wording in the error message.
struct Piece {
    const char* text;
    const char* meaning;
};

// What the one-turn layout needs the template to write.
constexpr Piece kPieces[] = {
    {"<|im_start|>", "the turn opener <|im_start|>"},
    {"capitalize", "the role written capitalised"},
    {"':'", "the colon before a picture"},
    {"<image>", "the picture marker <image>"},
    {"<end_of_utterance>\n", "the end of the turn <end_of_utterance> and its newline"},
    {"Assistant:", "the generation prompt Assistant:"},
};

std::optional<std::string> templateIn(const std::filesystem::path& file) {
    // A missing file, like a missing key below, gives nullopt so that the caller tries the next
    // file; a malformed one throws and ends the search.
    if (!std::filesystem::is_regular_file(file)) return std::nullopt;
    const JsonDocument document = [&] {
        try {
            return JsonDocument::read(file, kMaxTemplateFileBytes);
        } catch (const JsonError& error) {
            throw VisionLanguageError(Kind::Corrupt, file.string(), error.what());
        }
    }();
    const auto value = JsonDocument::member(document.root(), "chat_template");
    if (!value) return std::nullopt;
    std::string_view text;
    // get() returns an error code, so the negation means success. The view is copied because the
    // document ends with this function.
    if (!value->get_string().get(text)) return std::string(text);
    if (value->is_array())
        for (auto entry : value->get_array())
            if (JsonDocument::string(entry, "name") == "default")
                if (auto named = JsonDocument::string(entry, "template")) return named;
    // Also reached by a list whose default entry has no template text.
    throw VisionLanguageError(Kind::Corrupt, file.string(), "\"chat_template\" is neither a text nor a list with a default");
}

}  // namespace

std::string PromptLayout::readTemplate(const std::filesystem::path& folder) {
    if (const auto jinja = folder / "chat_template.jinja"; std::filesystem::is_regular_file(jinja)) {
        std::error_code error;
        // On failure file_size() sets `error` and returns the largest value, so a file of unknown
        // size is refused too.
        if (std::filesystem::file_size(jinja, error) > kMaxTemplateFileBytes || error)
            throw VisionLanguageError(Kind::Corrupt, jinja.string(), "cannot be read or is too large");
        std::ifstream in(jinja, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) throw VisionLanguageError(Kind::Corrupt, jinja.string(), "cannot be read");
        return text;
    }
    for (const char* name : {"chat_template.json", "tokenizer_config.json"})
        if (auto text = templateIn(folder / name)) return *text;
    throw VisionLanguageError(Kind::NotFound, folder.string(), "no chat template");
}

PromptLayout PromptLayout::fromTemplate(const std::string& chatTemplate, std::size_t imageSequenceLength) {
    // Checks presence only, not order or position, and stops at the first fragment missing in
    // table order.
    for (const Piece& piece : kPieces)
        if (chatTemplate.find(piece.text) == std::string::npos)
            throw VisionLanguageError(Kind::Unsupported, "chat template",
                                      std::string("it does not hold the one-turn picture layout: ") + piece.meaning + " is missing");
    PromptLayout layout;
    layout.imageBlock_ = std::string(kAroundImageToken) + kGlobalImageToken;
    // A length of 2 gives the around marker, the global marker, two image markers and the around
    // marker again.
    for (std::size_t i = 0; i < imageSequenceLength; ++i) layout.imageBlock_ += kImageToken;
    layout.imageBlock_ += kAroundImageToken;
    return layout;
}

std::string PromptLayout::prompt(const std::string& text) const {
    // Nothing follows the last colon, so generation starts with the reply itself.
    return "<|im_start|>User:" + imageBlock_ + text + kEndOfUtterance + "\nAssistant:";
}

}  // namespace quarn
