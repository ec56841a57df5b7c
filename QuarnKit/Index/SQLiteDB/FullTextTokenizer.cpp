#include "QuarnKit/Index/SQLiteDB/FullTextTokenizer.hpp"

#include <sqlite3.h>

#include <climits>
#include <memory>
#include <string_view>
#include <vector>

#include "Platform/Language/WordTokenizer.hpp"
#include "QuarnKit/Index/SQLiteDB/SQLiteError.hpp"
#include "QuarnKit/Support/Language/SpacelessScripts.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::FullTextTokenizer {
namespace {

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

enum class Kind { spaceless, other, neutral };

// Which run a character belongs to: spaceless scripts and the shared
// characters they use, other letters and digits, or neither (spaces,
// punctuation, symbols), which stays in the run it stands in.
Kind kindOf(char32_t c) {
    if (SpacelessScripts::uses(c)) return Kind::spaceless;
    return Text::isAlphanumeric(c) ? Kind::other : Kind::neutral;
}

struct Run {
    std::size_t start = 0;
    std::size_t end = 0;
    bool spaceless = false;
};

// The text cut where spaceless and other letters meet; neutral characters stay
// in the run they follow (or, at the start, the run they precede).
std::vector<Run> scriptRuns(std::string_view text) {
    std::vector<Run> runs;
    Kind current = Kind::neutral;
    std::size_t runStart = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t here = at;
        const Kind kind = kindOf(Text::decodeNext(text, at));
        if (kind == Kind::neutral || kind == current) continue;
        if (current != Kind::neutral) {
            runs.push_back({runStart, here, current == Kind::spaceless});
            runStart = here;
        }
        current = kind;
    }
    runs.push_back({runStart, text.size(), current == Kind::spaceless});
    return runs;
}

// unicode61 of this connection, which every instance wraps.
struct Base {
    fts5_tokenizer unicode61{};
    void* userData = nullptr;
};

struct Instance {
    fts5_tokenizer unicode61{};
    Fts5Tokenizer* inner = nullptr;
};

// The most tokens one query text (one quoted piece) gives; the rest is not
// searched, so that a pasted page of spaceless text costs what 64 words cost.
constexpr int kMaxQueryTokens = 64;

// Hands the tokens on, with offsets into the whole text, and stops a query's
// text after kMaxQueryTokens (SQLITE_DONE, which tokenize() answers as OK).
struct Forward {
    void* context;
    TokenCallback token;
    int offset = 0;
    int left = INT_MAX;
};

int forwardToken(void* forward, int flags, const char* token, int size, int start, int end) {
    auto* f = static_cast<Forward*>(forward);
    if (f->left-- <= 0) return SQLITE_DONE;
    return f->token(f->context, flags, token, size, start + f->offset, end + f->offset);
}

int create(void* userData, const char** arguments, int count, Fts5Tokenizer** out) {
    const auto* base = static_cast<Base*>(userData);
    auto instance = std::make_unique<Instance>();
    instance->unicode61 = base->unicode61;
    const int rc = base->unicode61.xCreate(base->userData, arguments, count, &instance->inner);
    if (rc != SQLITE_OK) return rc;
    *out = reinterpret_cast<Fts5Tokenizer*>(instance.release());
    return SQLITE_OK;
}

void destroy(Fts5Tokenizer* tokenizer) {
    std::unique_ptr<Instance> instance(reinterpret_cast<Instance*>(tokenizer));
    instance->unicode61.xDelete(instance->inner);
}

int spacelessWords(std::string_view text, const Run& run, Forward& forward) {
    for (auto [first, last] : WordTokenizer::wordRanges(text.substr(run.start, run.end - run.start))) {
        const auto start = static_cast<int>(run.start + first), end = static_cast<int>(run.start + last);
        const int rc = forwardToken(&forward, 0, text.data() + start, end - start, start, end);
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

int tokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* bytes, int size,
             TokenCallback token) {
    auto* instance = reinterpret_cast<Instance*>(tokenizer);
    try {
        const std::string_view text(bytes ? bytes : "", bytes ? static_cast<std::size_t>(size) : 0);
        Forward forward{context, token, 0, (flags & FTS5_TOKENIZE_QUERY) ? kMaxQueryTokens : INT_MAX};
        for (const Run& run : scriptRuns(text)) {
            int rc = SQLITE_OK;
            if (run.spaceless) {
                rc = spacelessWords(text, run, forward);
            } else {
                forward.offset = static_cast<int>(run.start);
                rc = instance->unicode61.xTokenize(instance->inner, &forward, flags, text.data() + run.start,
                                                   static_cast<int>(run.end - run.start), forwardToken);
            }
            if (rc == SQLITE_DONE) return SQLITE_OK;
            if (rc != SQLITE_OK) return rc;
        }
        return SQLITE_OK;
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    } catch (...) {
        return SQLITE_ERROR;
    }
}

}  // namespace

void registerOn(fts5_api* api) {
    auto base = std::make_unique<Base>();
    if (api->xFindTokenizer(api, "unicode61", &base->userData, &base->unicode61) != SQLITE_OK) {
        throw SQLiteError::open("FTS5 has no unicode61 tokenizer");
    }
    static fts5_tokenizer wrapper{create, destroy, tokenize};
    const int rc = api->xCreateTokenizer(api, kName, base.get(), &wrapper,
                                         [](void* data) { std::unique_ptr<Base> owned(static_cast<Base*>(data)); });
    if (rc != SQLITE_OK) throw SQLiteError::open(sqlite3_errstr(rc));
    base.release();  // the connection owns it now and frees it through the destructor above
}

}  // namespace quarn::FullTextTokenizer
