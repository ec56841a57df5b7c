// Retriever::Corpus: the file list of a search, loaded whole or brought up to
// date from the store's log of file changes.
#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>

#include "QuarnKit/Extract/Symbols.hpp"
#include "QuarnKit/Index/ProjectRoots.hpp"
#include "QuarnKit/Search/Retriever.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/SourceFiles.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {
namespace {

// Keeps a search's files as fixed-size entries over one shared text buffer, where an entry holds
// an offset and the sizes of six pieces laid end to end. A corpus is either read whole from the
// store, with name folding split over threads, or merged from an earlier corpus and the store's
// changes. Both ways end in index(), which numbers the folders, counts project sources and sets
// the locale trees. Entries must stand in ascending id order, since the merge, the id lookup and
// the chunk lists rely on it. Chunk lists are optional, and a merge carries them on only if the
// earlier corpus had them.
constexpr int kTokenLimit = 20000;
constexpr std::size_t kMaxThreads = 4;
constexpr std::size_t kFilesPerThread = 2000;  // fewer files are not worth another thread

using Files = Retriever::Corpus::Files;

// The folded name, then the words of the folded name and of the name's
// identifier parts, each ended by a NUL, appended to `out`; the size of the
// folded name.
std::size_t appendFoldedName(std::string_view name, std::string& out) {
    const std::string folded = TextFold::fold(name);
    const std::string nameText = folded + " " + Text::joined(Symbols::splitIdentifier(name), " ");
    // No NUL follows the folded name; the returned size alone marks where the words begin. A
    // folded name of 6 bytes with words of 3 and 4 bytes adds 6 + 4 + 5 = 15 bytes and returns 6.
    out += folded;
    for (std::string_view token : Retriever::tokenize(nameText, kTokenLimit)) {
        out += token;
        out += '\0';
    }
    return folded.size();
}

// Caps a size at the largest Number instead of letting it wrap: 5,000,000,000 as uint32_t becomes
// 4,294,967,295.
template <class Number>
Number narrowed(std::size_t size) {
    return static_cast<Number>(std::min<std::size_t>(size, std::numeric_limits<Number>::max()));
}

}  // namespace

std::string_view Retriever::NameTokens::Iterator::operator*() const {
    const void* nul = std::memchr(at_, '\0', static_cast<std::size_t>(end_ - at_));
    return {at_, static_cast<std::size_t>((nul ? static_cast<const char*>(nul) : end_) - at_)};
}

Retriever::NameTokens::Iterator& Retriever::NameTokens::Iterator::operator++() {
    // Steps over the token and its NUL. A last token without a NUL would lead one past end_, hence
    // the cap.
    at_ = std::min(end_, at_ + (**this).size() + 1);
    return *this;
}

Retriever::NameTokens::Iterator Retriever::NameTokens::Iterator::operator++(int) {
    Iterator before = *this;
    ++*this;
    return before;
}

// Cuts the pieces as views of text_, not copies, so a later append to this list may move the bytes
// under them.
Retriever::CorpusFile Files::operator[](std::size_t i) const {
    const Entry& e = entries_[i];
    const char* at = text_.data() + e.at;
    // Each call moves `at` past the piece it returns, so the calls below must keep the order in
    // which append() and load() lay the pieces down.
    auto next = [&](std::uint32_t size) {
        std::string_view piece(at, size);
        at += size;
        return piece;
    };
    CorpusFile file;
    file.id = e.id;
    file.path = next(e.path);
    file.name = next(e.name);
    file.uttype = next(e.uttype);
    file.extension = next(e.extension);
    file.foldedName = next(e.folded);
    file.nameTokens = NameTokens(next(e.tokens));
    file.folder = e.folder;
    return file;
}

bool Files::operator==(const Files& other) const {
    if (size() != other.size()) return false;
    for (std::size_t i = 0; i < size(); ++i) {
        // The kind is compared apart because operator[] does not put it into the CorpusFile.
        if ((*this)[i] != other[i] || entries_[i].kind != other.entries_[i].kind) return false;
    }
    return true;
}

// `file` must not view this list's own text_, which may be reallocated by the first piece added;
// appendFrom() copies by offset instead. The entry's folder is left for index() to set.
void Files::append(const CorpusFile& file, Kind kind) {
    Entry entry{file.id, text_.size()};
    auto add = [&](std::string_view piece, std::uint32_t& size) {
        text_ += piece;
        size = narrowed<std::uint32_t>(piece.size());
    };
    add(file.path, entry.path);
    add(file.name, entry.name);
    add(file.uttype, entry.uttype);
    add(file.extension, entry.extension);
    add(file.foldedName, entry.folded);
    std::string tokens;
    for (std::string_view token : file.nameTokens) (tokens += token) += '\0';
    add(tokens, entry.tokens);
    entry.kind = kind;
    entries_.push_back(entry);
}

void Files::appendFrom(const Files& other, std::size_t i) {
    Entry entry = other.entries_[i];
    // The first operand is widened so that the whole sum is done in size_t and cannot wrap at 32
    // bits.
    const std::size_t bytes = std::size_t{entry.path} + entry.name + entry.uttype + entry.extension + entry.folded +
                              entry.tokens;
    text_.append(other.text_, entry.at, bytes);
    // Only the offset differs in the copy: with 100 bytes before and 40 appended, it is 140 - 40 =
    // 100. The folder number still refers to the other corpus's folders until index() runs.
    entry.at = text_.size() - bytes;
    entries_.push_back(entry);
}

namespace {

// What the file at `path` counts as, given its project root ("" for none).
Files::Kind kindOf(std::string_view path, std::string_view projectRoot) {
    if (projectRoot.empty()) return Files::Kind::other;
    std::string_view name = PathNames::lastComponent(path);
    // Code is tested first, so a name that also has a documentation extension counts as project
    // source.
    if (SourceFiles::isCode(name, "")) return Files::Kind::projectSource;
    if (ProjectRoots::documentationExtensions().count(PathNames::extension(name))) return Files::Kind::repositoryDoc;
    return Files::Kind::other;
}

}  // namespace

Retriever::Corpus Retriever::Corpus::load(IndexStore& store) {
    Corpus corpus;
    // The version first, so that the corpus is never labelled newer than it is.
    corpus.version = store.filesVersion();
    Files& files = corpus.files;
    // The stored texts of every file first; the folded names, which cost more
    // than reading, then on a few threads, each into a buffer of its own.
    std::string stored;
    std::vector<std::size_t> storedAt;
    // Nothing sorts the entries afterwards, so the visit has to deliver the files in ascending id
    // order.
    store.visitFileRefs([&](const IndexStore::FileRefView& ref) {
        Files::Entry entry{ref.id, 0};
        auto keep = [&](std::string_view piece, std::uint32_t& size) {
            size = narrowed<std::uint32_t>(piece.size());
            // Cut to the recorded size, so that the offsets of the pieces after it stay right.
            stored += piece.substr(0, size);
        };
        storedAt.push_back(stored.size());
        keep(ref.path, entry.path);
        keep(ref.name, entry.name);
        keep(ref.uttype, entry.uttype);
        keep(PathNames::extension(ref.name), entry.extension);
        entry.kind = kindOf(ref.path, ref.projectRoot);
        files.entries_.push_back(entry);
    });
    const std::size_t n = files.entries_.size();
    // hardware_concurrency() may return 0, hence the max; the result is at least 1, as the
    // division below needs. 1,500 files give one thread, 5,000 give up to three.
    const std::size_t threads = std::min<std::size_t>(
        {kMaxThreads, std::max(1u, std::thread::hardware_concurrency()), n / kFilesPerThread + 1});
    // Rounded up so that no file is left over: 5,000 files on 3 threads make shares of 1,667,
    // 1,667 and 1,666.
    const std::size_t share = (n + threads - 1) / threads;
    std::vector<std::string> folded(threads);
    std::vector<std::vector<std::size_t>> foldedAt(threads);
    {
        // The jthreads join when this block ends, so the buffers are complete before they are read
        // below.
        std::vector<std::jthread> workers;
        for (std::size_t t = 0; t < threads; ++t) {
            // `t` is captured by value because the loop goes on changing it. A worker writes only
            // to its own two buffers and the entries of its own range, so no lock is needed.
            workers.emplace_back([&, t] {
                for (std::size_t i = t * share; i < std::min(n, (t + 1) * share); ++i) {
                    Files::Entry& entry = files.entries_[i];
                    const std::string_view name(stored.data() + storedAt[i] + entry.path, entry.name);
                    foldedAt[t].push_back(folded[t].size());
                    entry.folded = narrowed<std::uint32_t>(appendFoldedName(name, folded[t]));
                }
            });
        }
    }
    // One buffer, each file's texts together.
    std::size_t total = stored.size();
    for (const std::string& piece : folded) total += piece.size();
    files.text_.reserve(total);
    // `i` runs on across the threads: their ranges follow one another, so the buffers taken in
    // turn give the files in entry order.
    for (std::size_t t = 0, i = 0; t < threads; ++t) {
        for (std::size_t k = 0; k < foldedAt[t].size(); ++k, ++i) {
            Files::Entry& entry = files.entries_[i];
            const std::size_t storedSize = entry.path + entry.name + entry.uttype + entry.extension;
            // A file's folded block ends where the next one in the same buffer starts, or at the
            // buffer's end for the last.
            const std::size_t end = k + 1 < foldedAt[t].size() ? foldedAt[t][k + 1] : folded[t].size();
            entry.at = files.text_.size();
            files.text_.append(stored, storedAt[i], storedSize);
            files.text_.append(folded[t], foldedAt[t][k], end - foldedAt[t][k]);
            // What remains of the block after the folded name is the words: 15 bytes with a folded
            // name of 6 leave 9.
            entry.tokens = narrowed<std::uint32_t>(end - foldedAt[t][k] - entry.folded);
        }
    }
    corpus.index();
    return corpus;
}

// Builds a new corpus and leaves this one untouched. nullopt means that the changes cannot be told
// from this version, and Retriever::corpus() then loads the whole list.
std::optional<Retriever::Corpus> Retriever::Corpus::updated(IndexStore& store) const {
    if (version.identity.empty()) return std::nullopt;
    std::optional<IndexStore::FileChanges> changes = store.fileChangesSince(version);
    if (!changes) return std::nullopt;
    if (changes->changed.empty()) {
        Corpus next = *this;
        next.version = changes->version;
        return next;
    }
    // The binary search needs the changed ids in ascending order.
    const auto changed = [&](int64_t id) {
        return std::binary_search(changes->changed.begin(), changes->changed.end(), id);
    };
    // The records of the changed files, then both lists, ascending by id, merge.
    Files current;
    // A changed id without a record here is a file that went. With files 1, 3, 5, changed ids 3
    // and 5 and a record for 5 only, the result is 1 and the new 5.
    for (const IndexStore::FileRef& ref : changes->refs) {
        std::string tokens;
        const std::size_t foldedSize = appendFoldedName(ref.name, tokens);
        const std::string extension = PathNames::extension(ref.name);
        // The file only views `tokens` and `extension`, which therefore have to live until
        // append() has copied them. The folder 0 is a placeholder until index() runs.
        CorpusFile file{ref.id, ref.path, ref.name, ref.uttype, NameTokens(std::string_view(tokens).substr(foldedSize)),
                        std::string_view(tokens).substr(0, foldedSize), 0, extension};
        current.append(file, kindOf(ref.path, ref.projectRoot));
    }
    Corpus merged;
    merged.files.entries_.reserve(files.size() + current.size());
    merged.files.text_.reserve(files.text_.size() + current.text_.size());
    auto keep = [&](const Files& from, std::size_t i, std::span<const int64_t> chunks) {
        merged.files.appendFrom(from, i);
        if (!hasChunkLists()) return;
        // The start is noted before the chunks go in, so a file without chunks gets an empty
        // range.
        merged.chunkStarts_.push_back(merged.chunks_.size());
        merged.chunks_.insert(merged.chunks_.end(), chunks.begin(), chunks.end());
    };
    auto currentChunks = [&](int64_t id) -> std::span<const int64_t> {
        auto it = changes->chunksByFile.find(id);
        return it == changes->chunksByFile.end() ? std::span<const int64_t>() : it->second;
    };
    // The locale trees stay as they are unless a path that went or came counts in them.
    bool localesChanged = std::any_of(changes->refs.begin(), changes->refs.end(),
                                      [](const IndexStore::FileRef& ref) { return LocaleTrees::counts(ref.path); });
    std::size_t next = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const int64_t id = files.entries_[i].id;
        // The old record is dropped whether the file changed or went; a new record, if there is
        // one, comes in from `current` at its place by id.
        if (changed(id)) {
            localesChanged = localesChanged || LocaleTrees::counts(files[i].path);
            continue;
        }
        for (; next < current.size() && current.entries_[next].id < id; ++next)
            keep(current, next, currentChunks(current.entries_[next].id));
        keep(files, i, hasChunkLists() ? chunksOf(i) : std::span<const int64_t>());
    }
    // Records with ids above the last file kept, such as newly added files, are still to come.
    for (; next < current.size(); ++next) keep(current, next, currentChunks(current.entries_[next].id));
    // The closing start lets chunksOf() read the end of the last file's range.
    if (hasChunkLists()) merged.chunkStarts_.push_back(merged.chunks_.size());
    // Needed even when the locale trees are kept, since the copied entries carry folder numbers of
    // the old corpus.
    merged.index(localesChanged ? std::nullopt : std::optional(localeTrees));
    merged.version = changes->version;
    return merged;
}

void Retriever::Corpus::index(std::optional<LocaleTrees> trees) {
    folders.clear();
    projectSourceCount_ = 0;
    std::vector<std::string_view> paths;
    paths.reserve(files.size());
    // The keys are views into files.text_, which must not change while this runs.
    std::unordered_map<std::string_view, std::uint32_t> folderPositions;
    for (std::size_t i = 0; i < files.size(); ++i) {
        Files::Entry& entry = files.entries_[i];
        const std::string_view path(files.text_.data() + entry.at, entry.path);
        // A folder not met before gets the next free position, so files in folders A, B, A are
        // numbered 0, 1, 0.
        auto [at, added] = folderPositions.try_emplace(QueryFilters::folderOf(path), folders.size());
        if (added) folders.emplace_back(at->first);
        entry.folder = at->second;
        projectSourceCount_ += entry.kind == Files::Kind::projectSource;
        paths.push_back(path);
    }
    localeTrees = trees ? std::move(*trees) : LocaleTrees(paths);
}

std::optional<std::size_t> Retriever::Corpus::position(int64_t id) const {
    const auto& entries = files.entries_;
    auto it = std::lower_bound(entries.begin(), entries.end(), id,
                               [](const Files::Entry& entry, int64_t wanted) { return entry.id < wanted; });
    // lower_bound stops at the first id not below the wanted one: among 2, 5, 9, the id 5 gives
    // position 1, while 6 stops at 9 and gives nullopt.
    if (it == entries.end() || it->id != id) return std::nullopt;
    return static_cast<std::size_t>(it - entries.begin());
}

bool Retriever::Corpus::isProjectSource(std::size_t position) const {
    return files.entries_[position].kind == Files::Kind::projectSource;
}

bool Retriever::Corpus::isRepositoryDoc(std::size_t position) const {
    return files.entries_[position].kind == Files::Kind::repositoryDoc;
}

void Retriever::Corpus::loadChunkLists(IndexStore& store) {
    if (!hasChunkLists()) setChunkLists(store.chunkIDPairs());
}

// Walks files and rows side by side, so the rows must ascend by file id, the first of each pair.
// Files 2 and 5 with rows (2,10), (2,11), (3,12), (5,13) give chunks 10, 11, 13 and starts 0, 2,
// 3.
void Retriever::Corpus::setChunkLists(const std::vector<std::pair<int64_t, int64_t>>& rows) {
    std::vector<std::size_t> starts;
    std::vector<int64_t> chunks;
    starts.reserve(files.size() + 1);
    chunks.reserve(rows.size());
    auto row = rows.begin();
    for (const Files::Entry& entry : files.entries_) {
        // Chunks of files the corpus does not list (written since it was read) are passed over.
        for (; row != rows.end() && row->first < entry.id; ++row) {
        }
        starts.push_back(chunks.size());
        for (; row != rows.end() && row->first == entry.id; ++row) chunks.push_back(row->second);
    }
    starts.push_back(chunks.size());
    chunkStarts_ = std::move(starts);
    chunks_ = std::move(chunks);
}

// Requires chunk lists and a valid position. The span views chunks_, so it does not outlast a
// replacement of the lists. With starts 0, 2, 3, position 1 covers one chunk, at index 2.
std::span<const int64_t> Retriever::Corpus::chunksOf(std::size_t position) const {
    return std::span<const int64_t>(chunks_).subspan(chunkStarts_[position],
                                                     chunkStarts_[position + 1] - chunkStarts_[position]);
}

std::vector<bool> Retriever::Corpus::passing(const QueryFilters& filters) const {
    // The folder filter runs once per folder, and files then look up the verdict by folder number.
    // Without a folder filter the initial true stands.
    std::vector<bool> folderPasses(folders.size(), true);
    if (filters.folder) {
        for (std::size_t i = 0; i < folders.size(); ++i) folderPasses[i] = filters.folderPasses(folders[i]);
    }
    std::vector<bool> out(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const CorpusFile file = files[i];
        out[i] = folderPasses[file.folder] && filters.kindPasses(file.extension, file.name, file.uttype);
    }
    return out;
}

}  // namespace quarn
