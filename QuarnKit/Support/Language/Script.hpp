// Script: the writing-script tags of the system, script detection by counting
// code points, and language identification.
//
// A script tag is an ISO 15924 code of four ASCII letters ("Latn", "Cyrl",
// "Hans", "Jpan"), compared exactly. The system embedder names its vector
// spaces by tag, so a tag can reach the database as a space name.
//
// Thread safety: all functions are pure and may run concurrently; the tables
// are built once on first use and then only read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Platform/Language/NLScript.hpp"

namespace quarn::Script {

struct Entry {
    std::string tag;
    NLScript script;
};

struct Hypothesis {
    std::string code;
    double confidence = 0;  // 0 to 1
};

// The 30 tags of the system with their scripts, in their fixed order (Latn,
// Cyrl, Grek, ..., Hans, Hant, Jpan, Kore).
const std::vector<Entry>& all();

// Tag -> script, built from all().
const std::unordered_map<std::string, NLScript>& byTag();

// The 9 tags whose texts are tokenised by the word tokenizer and joined without
// spaces: Hans, Hant, Jpan, Kore, Thai, Laoo, Khmr, Mymr, Tibt.
const std::unordered_set<std::string>& spaceless();

// The tag of the dominant script of the first 4000 code points of `text`.
// Never "Hant" and never the working tag "Hani"; "Latn" when nothing counts.
// Ties go to the tag that comes first in all().
std::string detect(std::string_view text);

// True iff spaceless() holds `tag`.
bool isSpaceless(std::string_view tag);

// The script of a tag of all(); nothing for any other tag ("Hani", "e5").
std::optional<NLScript> nlScript(std::string_view tag);

// The dominant language (bare code, e.g. "en", "zh") of the first 1200
// characters of `text`, or nothing when it cannot be told.
std::optional<std::string> language(std::string_view text);

// The best language hypothesis of the first 2000 characters of `text` with its
// probability, or nothing.
std::optional<Hypothesis> languageHypothesis(std::string_view text);

}  // namespace quarn::Script
