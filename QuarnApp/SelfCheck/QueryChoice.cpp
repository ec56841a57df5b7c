/*
 * Picks a query that has results in the index at hand, so that the later checks have something to
 * look at. The configured query is tried first; if it finds nothing, a worker reads body chunks
 * from the database, their words are ranked by how many texts hold them, and the best few are
 * searched for one by one. A failure along the way leads back to the configured query, with a note
 * for the reader of the run.
 */
#include "QuarnApp/SelfCheck/QueryChoice.hpp"

#include <QFileInfo>
#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "QuarnApp/SearchService.hpp"
#include "QuarnApp/SelfCheck/CheckText.hpp"
#include "QuarnApp/SelfCheck/SearchChecks.hpp"
#include "QuarnApp/Tasks/DetachedWork.hpp"
#include "QuarnApp/Tasks/FutureResult.hpp"
#include "QuarnKit/Index/SQLiteDB/SQLiteDB.hpp"
#include "QuarnKit/Search/Retriever.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::SelfCheck {
namespace {

// Both bounds are inclusive and count graphemes, not bytes, so accented letters do not lengthen a
// word.
constexpr std::size_t kShortestWord = 5;
constexpr std::size_t kLongestWord = 24;
// The body chunks read for words, and the words tried, at the most.
constexpr int kChunksRead = 400;
// Every word tried costs a search of its own, one after the other.
constexpr std::size_t kWordsTried = 5;
constexpr int kTokensPerText = 2000;

bool standsAsWord(std::string_view token) {
    const std::size_t length = Text::graphemeCount(token);
    if (length < kShortestWord || length > kLongestWord) return false;
    // decodeNext() moves pos past the character it reads, hence no step in the loop head. One
    // digit or hyphen rejects the token.
    for (std::size_t pos = 0; pos < token.size();) {
        if (!Text::isLetter(Text::decodeNext(token, pos))) return false;
    }
    return true;
}

// The texts of the index's first body chunks; none when the database at
// `path` is missing or cannot be read. Runs on a worker.
std::vector<std::string> firstChunkTexts(const QString& path) {
    if (!QFileInfo(path).isFile()) return {};
    try {
        const SQLiteDB db(path.toStdString());
        // The fixed order makes an unchanged index offer the same words on every run.
        return db.query("SELECT text FROM chunks WHERE source = 'body' ORDER BY id LIMIT " +
                            std::to_string(kChunksRead) + ";",
                        {}, [](const Statement& row) { return row.text(0); });
    } catch (const std::exception&) {
        // An unreadable database gives no words, which the caller treats like an index without
        // usable ones.
        return {};
    }
}

QCoro::Task<bool> finds(SearchService& service, QString query) {
    // One result is enough to answer the question, so no more are asked for.
    auto searching = Tasks::resultOf(service.search(query, 1));
    const std::optional<SearchAnswer> answer = co_await searching;
    co_return answer && !answer->results.empty();
}

}  // namespace

QStringList candidateWords(const std::vector<std::string>& texts, std::size_t count) {
    struct Seen {
        std::string spelling;
        std::size_t texts = 0;
        std::size_t order = 0;
    };
    std::unordered_map<std::string, Seen> seen;
    for (const std::string& text : texts) {
        std::unordered_map<std::string, bool> inThisText;
        for (const std::string_view token : Retriever::tokenize(text, kTokensPerText)) {
            if (!standsAsWord(token)) continue;
            std::string key = TextFold::fold(token);
            // A word repeated within one text counts once, so a single long text cannot push its
            // own words to the top.
            if (!inThisText.emplace(key, true).second) continue;
            // seen.size() is read before the insertion, so the first word gets order 0 and the
            // next new one 1. A key already present keeps its first spelling and order.
            Seen& word = seen.try_emplace(key, Seen{std::string(token), 0, seen.size()}).first->second;
            ++word.texts;
        }
    }
    // Pointers into the map stay valid because nothing is inserted from here on.
    std::vector<const Seen*> ranked;
    for (const auto& [key, word] : seen) ranked.push_back(&word);
    std::sort(ranked.begin(), ranked.end(), [](const Seen* a, const Seen* b) {
        // Words found in equally many texts rank by first appearance. Orders are unique, so the
        // map's own iteration order cannot show in the result.
        return a->texts != b->texts ? a->texts > b->texts : a->order < b->order;
    });
    QStringList words;
    for (std::size_t i = 0; i < std::min(count, ranked.size()); ++i) words << fromCore(ranked[i]->spelling);
    return words;
}

QCoro::Task<QString> answerableQuery(SearchService& service, QString path, CheckRecorder& recorder) {
    const QString configured = selfTestQuery();
    // A query set through the environment is used as it stands, without trying whether it finds
    // anything.
    if (qEnvironmentVariableIsSet("QUARN_SELFTEST_QUERY")) co_return configured;
    auto trying = finds(service, configured);
    if (co_await trying) co_return configured;
    // The path is copied into the closure because the work runs on another thread.
    auto reading = Tasks::detached(Tasks::Priority::Utility, [path] { return firstChunkTexts(path); });
    auto read = Tasks::resultOf(std::move(reading));
    const std::optional<std::vector<std::string>> texts = co_await read;
    // Missing texts become an empty list, so the loop is skipped and the last note is recorded.
    // Otherwise the first word that finds something wins.
    for (const QString& word : candidateWords(texts.value_or(std::vector<std::string>{}), kWordsTried)) {
        auto tryingWord = finds(service, word);
        if (!co_await tryingWord) continue;
        recorder.note(QStringLiteral("the query %1 finds nothing in this index; the checks search for %2, a word of "
                                     "an indexed file")
                          .arg(quoted(configured), quoted(word)));
        co_return word;
    }
    recorder.note(QStringLiteral("the query %1 finds nothing in this index, nor does a word of its files")
                      .arg(quoted(configured)));
    co_return configured;
}

}  // namespace quarn::SelfCheck
