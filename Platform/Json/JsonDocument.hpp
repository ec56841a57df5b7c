// JsonDocument: one parsed JSON text (simdjson's DOM), with typed look-ups of
// object members that answer "absent" for a missing member or a member of
// another type, so readers decide what a bad value means.
//
// Thread safety: a document is read-only after parsing; one document may be
// read from several threads.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarn {

class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JsonDocument {
public:
    using Element = simdjson::dom::element;

    // Parses `text`. Throws JsonError("<context>: <reason>") when it is not JSON.
    static JsonDocument parse(std::string_view text, const std::string& context);

    // Reads and parses the file at `path` (at most `maxBytes`). Throws JsonError
    // when it cannot be read, is larger, or is not JSON.
    static JsonDocument read(const std::filesystem::path& path, std::size_t maxBytes);

    Element root() const { return root_; }

    static std::optional<Element> member(Element object, std::string_view key);
    static std::optional<std::int64_t> integer(Element object, std::string_view key);
    static std::optional<double> number(Element object, std::string_view key);
    static std::optional<bool> boolean(Element object, std::string_view key);
    static std::optional<std::string> string(Element object, std::string_view key);

private:
    std::unique_ptr<simdjson::dom::parser> parser_;  // owns the memory root_ points into
    Element root_;
};

}  // namespace quarn
