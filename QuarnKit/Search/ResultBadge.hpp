// ResultBadge: the small badge of a result row telling why the file is there
// (its code declares what was asked for, it is a picture, its text was read by
// recognition, its name matched, it matched by meaning, or the words are in it;
// in a listing made by filters alone, what kind of file passed them).
//
// Thread safety: a plain value; the static functions are pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

struct ResultBadge {
    enum class Kind { code, photo, scanned, meaning, text, name };

    std::string text = "Text";
    Kind kind = Kind::text;
    // A badge of the filter-only listing, where nothing was searched for: its
    // explanation says that the file passes the filters, not why words matched.
    bool listed = false;

    bool operator==(const ResultBadge&) const = default;

    // The raw value of a kind: "code", "photo", "scanned", "meaning", "text", "name".
    static std::string_view rawValue(Kind kind);

    // Chooses the badge from the evidence of a result's best chunk; the first rule
    // that applies wins:
    //   1. a "symbols" chunk whose outline has a declaration (declaredKind) -> that word, code
    //   2. an image file, or a "caption" or "scene" chunk               -> "Photo", photo
    //   3. text read by recognition (ocrChars > 0)                      -> "Scanned", scanned
    //   4. a name match, or no chunk at all (empty chunkSource)         -> "Name", name
    //   5. reason "semantic"                                             -> "Meaning", meaning
    //   6. otherwise                                                     -> "Text", text
    // `terms` are the query's folded terms; `outline` is the chunk text for a
    // symbols chunk, else empty.
    static ResultBadge make(std::string_view chunkSource, std::string_view outline,
                            const std::vector<std::string>& terms, bool isImage, int ocrChars,
                            bool matchedName, std::string_view reason);

    // The kind word of the outline line (a line whose first word is one of the
    // symbol kinds) that holds the most terms; "code" when such lines exist but
    // none holds a term; nothing without such lines. Ties keep the earlier line.
    static std::optional<std::string> declaredKind(std::string_view outline,
                                                   const std::vector<std::string>& terms);

    // The badge of a file in the filter-only listing, where no words were
    // typed: "Photo" (photo) for an image, "Scanned" (scanned) for a file with
    // text read by recognition, "Code" (code) for source code, else "Matches
    // your filters" (text); every one listed.
    static ResultBadge listing(bool isImage, int ocrChars, bool isCode);

    // The tooltip sentence of the badge.
    std::string explanation() const;
};

}  // namespace quarn
