// NameTagger: finds the names of people, places and organisations in a text,
// a multi-word name being one name.
//
// It finds names, not capitalised words. A name is
//   1. a run of two or more capitalised words separated by spaces, a hyphen or
//      " & ", which may hold name particles ("Ludwig van Beethoven", "Charles
//      de Gaulle", "Bank of America") and initials ("John F. Kennedy"); a run
//      in capitals alone is a heading, not a name ("QUARTERLY REPORT");
//   2. a capitalised word (or run) after a title: Mr, Mrs, Ms, Dr, Prof, Herr,
//      Frau, M., Mme, Mlle, Sr, Sra, Sig (the title is not part of the name);
//   3. a word or run ending in an organisation suffix (Inc, Ltd, GmbH, AG, LLC,
//      SA, ...): an organisation;
//   4. outside languages that capitalise every noun (German), a single
//      capitalised word inside a sentence ("we met Anna"). In German a single
//      capitalised word is never a name on its own.
// Words that start sentences (articles, pronouns, greetings, form labels),
// months and weekdays are never part of a name, nor are words with digits; a
// word in capitals is a name only within a run ("ACME Corporation"). A run after a place preposition ("in", "nach",
// "à") is a place; everything else is a person's name.
//
// Thread safety: pure; any thread (tables are built once, on first use).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace quarn::NameTagger {

enum class NameType { personalName, placeName, organizationName };

struct Name {
    std::size_t begin = 0;  // byte range of the whole name in the text
    std::size_t end = 0;
    NameType type = NameType::personalName;
};

// Calls visit(name) for each name of `text` in text order until visit returns
// false. `language` is the text's language code ("en", "de") or empty when not
// known. Accepts any bytes (ill-formed UTF-8 is read as U+FFFD).
void enumerateNames(std::string_view text, std::string_view language,
                    const std::function<bool(const Name&)>& visit);

}  // namespace quarn::NameTagger
