// FileKind: the eleven kinds of file a user can ask for in the search field
// (image, animation, pdf, document, spreadsheet, presentation, text, code,
// audio, video, archive, in this order), with their filter words, chip labels
// and extensions.
//
// Thread safety: a plain value; the static tables are built once, on first use,
// and only read afterwards.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

class FileKind {
public:
    enum Value { image, animation, pdf, document, spreadsheet, presentation, text, code, audio, video, archive };

    constexpr FileKind(Value value) : value_(value) {}  // NOLINT: a kind is its value

    Value value() const { return value_; }
    // The filter word of the kind ("image", ..., "presentation", ...).
    std::string_view rawValue() const;
    // The chip text ("slides" for presentation, else the raw value).
    std::string_view label() const;
    // Lower-case extensions without a dot (the code kind has SourceFiles::all()).
    const std::set<std::string>& extensions() const;
    // Whether the kind accepts a file with extension `ext` (lower-cased, may be
    // empty), type identifier `uttype` and file name `name`: by its extensions or
    // its type rule.
    bool accepts(std::string_view ext, std::string_view uttype, std::string_view name) const;

    // All kinds in declaration order.
    static const std::vector<FileKind>& allCases();
    // The 49 filter words and the kind each selects.
    static const std::map<std::string, FileKind>& aliases();
    // The extensions of all kinds.
    static const std::set<std::string>& knownExtensions();
    // The extensions of every kind but code.
    static const std::set<std::string>& suggestibleExtensions();

    friend bool operator==(FileKind a, FileKind b) { return a.value_ == b.value_; }
    friend bool operator<(FileKind a, FileKind b) { return a.rawValue() < b.rawValue(); }

private:
    Value value_;
};

}  // namespace quarn
