/*
 * Parses JSON text or a file with simdjson and looks up typed members. read() gathers the file and
 * passes it to parse(), with the path as the error context. The typed look-ups go through member()
 * and turn a simdjson error into an empty optional. Elements point into the document's parser, so
 * they must not outlive the document.
 */
#include "Platform/Json/JsonDocument.hpp"

#include <fstream>
#include <iterator>

namespace quarn {

JsonDocument JsonDocument::parse(std::string_view text, const std::string& context) {
    JsonDocument document;
    // On the heap so that the parser keeps its address when the document is moved, which root_
    // relies on.
    document.parser_ = std::make_unique<simdjson::dom::parser>();
    // simdjson reads past the end of its input, so the text is copied into a buffer with spare
    // bytes.
    const simdjson::padded_string padded(text);
    if (auto error = document.parser_->parse(padded).get(document.root_))
        throw JsonError(context + ": " + simdjson::error_message(error));
    return document;
}

JsonDocument JsonDocument::read(const std::filesystem::path& path, std::size_t maxBytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw JsonError(path.string() + ": cannot be read");
    std::string text;
    char buffer[65536];
    // The last read usually fails for coming up short yet still delivers bytes, so gcount()
    // decides: 70,000 bytes arrive as 65,536, then 4,464, then 0.
    while (in.read(buffer, sizeof buffer), in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > maxBytes) throw JsonError(path.string() + ": larger than " + std::to_string(maxBytes) + " bytes");
    }
    if (in.bad()) throw JsonError(path.string() + ": cannot be read");
    return parse(text, path.string());
}

std::optional<JsonDocument::Element> JsonDocument::member(Element object, std::string_view key) {
    Element value;
    if (!object.is_object() || object[key].get(value)) return std::nullopt;
    return value;
}

std::optional<std::int64_t> JsonDocument::integer(Element object, std::string_view key) {
    std::int64_t value = 0;
    auto found = member(object, key);
    // A number written as 3.0 is not an integer here, whereas number() accepts a plain 3.
    if (!found || found->get_int64().get(value)) return std::nullopt;
    return value;
}

std::optional<double> JsonDocument::number(Element object, std::string_view key) {
    double value = 0;
    auto found = member(object, key);
    if (!found || found->get_double().get(value)) return std::nullopt;
    return value;
}

std::optional<bool> JsonDocument::boolean(Element object, std::string_view key) {
    bool value = false;
    auto found = member(object, key);
    if (!found || found->get_bool().get(value)) return std::nullopt;
    return value;
}

std::optional<std::string> JsonDocument::string(Element object, std::string_view key) {
    std::string_view value;
    auto found = member(object, key);
    if (!found || found->get_string().get(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace quarn
