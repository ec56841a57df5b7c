/*
 * Answers which words of a language are function words, from fixed tables held in memory. A
 * request enters through forLanguage(), which looks the language code up in the map that lists()
 * hands out and returns a pointer to that language's set; the caller then tests its own words
 * against the set. The map is the only shared state: the first request builds it for all the
 * languages at once, and no code here changes it afterwards. Nothing is normalised on the way, so
 * the code and the words must already have the form the tables use.
 */
#include "Platform/LexicalClass/FunctionWords.hpp"

#include <map>

namespace quarn::FunctionWords {
namespace {

using Set = std::unordered_set<std::string>;

// The map lives inside the function, so it is ready even when a static initialiser elsewhere asks
// for it early. Each call refers to the same map, which lets forLanguage() compare iterators from
// two calls and hand out addresses into it. std::less<> in the type lets find() take a string_view
// as it is; with the default comparator a std::string would have to be built for each lookup.
const std::map<std::string, Set, std::less<>>& lists() {
    // Words are compared byte by byte: "cual" and "cuál" are two entries, and "für" matches
    // neither "fur" nor "FÜR". A word written twice for one language, such as "zu" in German, is
    // stored once. The grouping by class is for readers only, as the set does not keep it. French
    // "l" and "qu" stand without their apostrophe, so "l'eau" matches only after it is split into
    // "l" and "eau". Keep the languages apart: "die" is in the German and Dutch lists but must not
    // count as a function word in English.
    static const std::map<std::string, Set, std::less<>> all{
        {"en", {// determiners
                "a", "an", "the", "this", "that", "these", "those", "my", "your", "his", "her", "its", "our",
                "their", "some", "any", "no", "every", "each", "either", "neither", "all", "both", "few",
                "many", "much", "several", "such", "what", "which", "whose", "another", "other",
                // pronouns
                "i", "me", "you", "he", "him", "she", "it", "we", "us", "they", "them", "mine", "yours",
                "hers", "ours", "theirs", "myself", "yourself", "himself", "herself", "itself", "ourselves",
                "themselves", "who", "whom", "something", "anything", "nothing", "everything", "someone",
                "anyone", "everyone", "nobody", "somebody",
                // prepositions
                "of", "in", "on", "at", "by", "for", "with", "about", "against", "between", "into", "through",
                "during", "before", "after", "above", "below", "to", "from", "up", "down", "over", "under",
                "around", "among", "within", "without", "across", "behind", "beyond", "near", "since",
                "until", "upon", "via", "per", "toward", "towards", "onto", "off", "out", "like", "than",
                // conjunctions
                "and", "or", "but", "nor", "so", "yet", "if", "because", "although", "though", "while",
                "whereas", "unless", "whether", "when", "where", "how", "why",
                // particles and interjections
                "not", "oh", "hey", "hello", "hi", "wow", "please", "yes", "ah", "ok", "okay"}},
        {"de", {"der", "die", "das", "den", "dem", "des", "ein", "eine", "einer", "einen", "einem", "eines",
                "kein", "keine", "keinen", "keinem", "dieser", "diese", "dieses", "diesen", "diesem", "jeder",
                "jede", "jedes", "mein", "meine", "dein", "deine", "sein", "seine", "ihr", "ihre", "unser",
                "unsere", "euer", "welche", "welcher", "welches", "alle", "manche", "einige",
                "ich", "du", "er", "sie", "es", "wir", "mich", "dich", "sich", "uns", "euch", "ihn", "ihm",
                "ihnen", "mir", "dir", "man", "wer", "wen", "wem", "was", "etwas", "nichts", "jemand",
                "niemand",
                "in", "im", "an", "am", "auf", "aus", "bei", "beim", "mit", "nach", "seit", "von", "vom", "zu",
                "zum", "zur", "durch", "für", "gegen", "ohne", "um", "über", "unter", "vor", "hinter",
                "neben", "zwischen", "während", "wegen", "trotz", "ab", "bis", "gegenüber",
                "und", "oder", "aber", "denn", "sondern", "doch", "dass", "weil", "wenn", "als", "ob",
                "obwohl", "damit", "sowie", "wie", "wo", "warum",
                "nicht", "ja", "nein", "zu", "ach", "oh", "hallo", "bitte"}},
        {"fr", {"le", "la", "les", "l", "un", "une", "des", "du", "de", "d", "ce", "cet", "cette", "ces",
                "mon", "ma", "mes", "ton", "ta", "tes", "son", "sa", "ses", "notre", "nos", "votre", "vos",
                "leur", "leurs", "quel", "quelle", "quels", "quelles", "chaque", "aucun", "aucune",
                "je", "j", "tu", "il", "elle", "on", "nous", "vous", "ils", "elles", "me", "m", "te", "t",
                "se", "s", "lui", "eux", "moi", "toi", "y", "en", "qui", "que", "qu", "quoi", "dont",
                "rien", "personne", "celui", "celle", "ceux", "cela", "ça",
                "à", "au", "aux", "dans", "par", "pour", "sur", "sous", "avec", "sans", "chez", "entre",
                "vers", "depuis", "pendant", "avant", "après", "contre", "selon", "parmi", "malgré",
                "et", "ou", "mais", "donc", "or", "ni", "car", "si", "quand", "comme", "lorsque", "puisque",
                "ne", "pas", "oui", "non", "oh", "ah", "bonjour", "merci"}},
        {"es", {"el", "la", "los", "las", "lo", "un", "una", "unos", "unas", "este", "esta", "estos", "estas",
                "ese", "esa", "esos", "esas", "aquel", "aquella", "mi", "mis", "tu", "tus", "su", "sus",
                "nuestro", "nuestra", "cada", "algún", "alguna", "ningún", "ninguna", "cual", "cuál",
                "yo", "tú", "él", "ella", "ello", "nosotros", "nosotras", "vosotros", "ellos", "ellas", "usted",
                "ustedes", "me", "te", "se", "nos", "os", "le", "les", "que", "qué", "quien", "quién",
                "algo", "nada", "alguien", "nadie",
                "a", "al", "ante", "bajo", "con", "contra", "de", "del", "desde", "durante", "en", "entre",
                "hacia", "hasta", "para", "por", "según", "sin", "sobre", "tras",
                "y", "e", "o", "u", "pero", "sino", "ni", "porque", "aunque", "si", "cuando", "como", "donde",
                "no", "sí", "ay", "hola", "oh"}},
        {"it", {"il", "lo", "la", "i", "gli", "le", "l", "un", "uno", "una", "questo", "questa", "questi",
                "queste", "quel", "quella", "mio", "mia", "tuo", "tua", "suo", "sua", "nostro", "nostra",
                "ogni", "alcuni", "qualche", "nessun", "nessuna", "quale",
                "io", "tu", "lui", "lei", "noi", "voi", "loro", "mi", "ti", "si", "ci", "vi", "ne", "che",
                "chi", "cosa", "qualcosa", "niente", "nulla", "qualcuno", "nessuno",
                "di", "a", "da", "in", "con", "su", "per", "tra", "fra", "del", "della", "dei", "delle",
                "al", "alla", "ai", "alle", "dal", "dalla", "nel", "nella", "nei", "sul", "sulla",
                "senza", "verso", "durante", "dopo", "prima", "contro", "presso",
                "e", "ed", "o", "ma", "però", "perché", "se", "quando", "come", "dove", "mentre", "anche",
                "non", "sì", "no", "oh", "ciao", "ecco"}},
        {"pt", {"o", "a", "os", "as", "um", "uma", "uns", "umas", "este", "esta", "estes", "estas", "esse",
                "essa", "esses", "essas", "aquele", "aquela", "meu", "minha", "teu", "tua", "seu", "sua",
                "nosso", "nossa", "cada", "algum", "alguma", "nenhum", "nenhuma", "qual",
                "eu", "tu", "ele", "ela", "nós", "vós", "eles", "elas", "você", "vocês", "me", "te", "se",
                "nos", "lhe", "lhes", "que", "quem", "algo", "nada", "alguém", "ninguém",
                "de", "do", "da", "dos", "das", "em", "no", "na", "nos", "nas", "por", "pelo", "pela",
                "para", "com", "sem", "sobre", "sob", "entre", "até", "desde", "durante", "contra", "ao",
                "à", "aos", "às", "num", "numa",
                "e", "ou", "mas", "porém", "porque", "se", "quando", "como", "onde", "embora",
                "não", "sim", "oh", "olá", "ah"}},
        {"nl", {"de", "het", "een", "dit", "dat", "deze", "die", "mijn", "jouw", "zijn", "haar", "ons", "onze",
                "hun", "elk", "elke", "ieder", "iedere", "geen", "sommige", "alle", "welke", "welk",
                "ik", "jij", "je", "u", "hij", "zij", "ze", "wij", "we", "jullie", "mij", "me", "hem",
                "hen", "zich", "wie", "wat", "iets", "niets", "iemand", "niemand", "er",
                "in", "op", "aan", "bij", "met", "naar", "van", "voor", "door", "over", "onder", "tussen",
                "tegen", "zonder", "uit", "tot", "om", "na", "sinds", "tijdens", "achter", "naast",
                "en", "of", "maar", "want", "dus", "omdat", "als", "dat", "hoewel", "terwijl", "wanneer",
                "hoe", "waar", "niet", "ja", "nee", "hallo", "oh", "toch"}},
    };
    // Returned by reference: with a copy, forLanguage() would point into a temporary that is gone
    // when it returns.
    return all;
}

}  // namespace

// The set belongs to the map: callers must not delete it, and may keep the pointer until static
// objects are destroyed at exit. The code is matched exactly: "de" gives the German set, while
// "de-DE" and "DE" give nullptr, so a region must be cut off and the case lowered beforehand.
// Check for nullptr before testing a word; it means that the language has no list, not that a word
// is missing from one.
const std::unordered_set<std::string>* forLanguage(std::string_view language) {
    // The very first call builds the whole map here, so it costs far more than later ones. Threads
    // that arrive during the build wait for it, as C++ guarantees for a static local.
    auto it = lists().find(language);
    // The address is that of the set inside the map, not of anything local, so it outlives this
    // call. The test against end() has to come first, as an end iterator must not be dereferenced.
    return it == lists().end() ? nullptr : &it->second;
}

}  // namespace quarn::FunctionWords
