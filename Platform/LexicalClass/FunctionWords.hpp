// FunctionWords: the closed-class words of a language — determiners, pronouns,
// prepositions, conjunctions, particles and interjections — standing in for a
// lexical-class tagger. A word list can only answer for words it holds, so
// open-class words (nouns, verbs, adjectives) are never reported.
//
// Lists exist for en, de, fr, es, it, pt and nl.
//
// Thread safety: the lists are built once on first use and then only read.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace quarn::FunctionWords {

// The lower-case words of the six function-word classes for a bare language
// code, or nullptr when there is no list for the language.
const std::unordered_set<std::string>* forLanguage(std::string_view language);

}  // namespace quarn::FunctionWords
