// File rows: writing, change detection, deletion, listing and reading back.

#include "QuarnKit/Index/IdBatches.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Index/WriteStatements.hpp"
#include "QuarnKit/Support/Clock.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {
namespace {

// readRecord reads these columns by position, so a change of order here needs the same change
// there. The text ends in WHERE, and callers must append a condition.
constexpr const char* kRecordColumns =
    "SELECT id,path,name,uttype,size,modified_at,tier,language,script,scene_labels,caption,ocr_chars "
    "FROM files WHERE ";

// {1, 3, 4} gives "1,3,4"; no pages give an empty string.
std::string joinedPages(const std::vector<int>& pages) {
    std::string text;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i) text += ',';
        text += std::to_string(pages[i]);
    }
    return text;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// "a, b,,c " -> [a, b, c]: split at ",", pieces trimmed of spaces and tabs,
// empty pieces dropped.
std::vector<std::string> parseSceneLabels(std::string_view text) {
    std::vector<std::string> labels;
    while (!text.empty()) {
        std::size_t comma = text.find(',');
        std::string_view piece = text.substr(0, comma);
        // The npos case needs its own branch: npos + 1 wraps round to 0, so substr would return
        // the whole text again and the loop would never end.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        while (!piece.empty() && isBlank(piece.front())) piece.remove_prefix(1);
        while (!piece.empty() && isBlank(piece.back())) piece.remove_suffix(1);
        // The pieces are views into `text`, so each label is copied into a string of its own here.
        if (!piece.empty()) labels.emplace_back(piece);
    }
    return labels;
}

// Column numbers follow kRecordColumns. Only the language keeps null apart from empty text,
// through textOrNil.
FileRecord readRecord(const Statement& row) {
    return FileRecord{
        .id = row.integer(0),
        .path = row.text(1),
        .name = row.text(2),
        .uttype = row.text(3),
        .size = row.integer(4),
        .modifiedAt = row.real(5),
        .tier = static_cast<int>(row.integer(6)),
        .language = row.textOrNil(7),
        .script = row.text(8),
        .sceneLabels = parseSceneLabels(row.text(9)),
        .caption = row.text(10),
        .ocrChars = row.integer(11),
    };
}

// COALESCE turns a null project root into "", so a reader of these rows can't tell a file whose
// root was not yet looked up from one without a project. Callers append their own WHERE or ORDER
// BY.
constexpr const char* kRefColumns = "SELECT id, path, name, uttype, COALESCE(project_root, '') FROM files ";

IndexStore::FileRef readRef(const Statement& r) {
    return IndexStore::FileRef{r.integer(0), r.text(1), r.text(2), r.text(3), r.text(4)};
}

// LIKE pattern of the paths below `prefix`: "\", "%" and "_" escaped with "\".
std::string likePatternBelow(const std::string& prefix) {
    // "/x/a_b/" becomes "/x/a\_b/%". Without the escape, "_" would match any character, and
    // "/x/acb/" would be found as well. The query must declare the same character with ESCAPE.
    std::string pattern;
    for (char c : prefix) {
        if (c == '\\' || c == '%' || c == '_') pattern += '\\';
        pattern += c;
    }
    return pattern + '%';
}

}  // namespace

// The order must match the placeholders of WriteStatements::upsertFile. The labels are joined with
// ", " and split again by parseSceneLabels, so a label must not contain a comma.
std::vector<SQLValue> WriteStatements::upsertFileValues(const IndexStore::FileUpsert& row) {
    return {row.path, row.name, row.uttype, row.size, row.createdAt, row.modifiedAt, row.quickHash,
            row.tier, row.language, row.script, row.ocrChars, row.extractMS,
            Text::joined(row.sceneLabels, ", "), row.projectRoot, joinedPages(row.captionPages), Clock::secondsSince1970()};
}

// The id is looked up by path afterwards, which works the same for a new row and an updated one. 0
// means that no row was found.
std::int64_t IndexStore::upsertFile(const FileUpsert& row) {
    db_.run(WriteStatements::upsertFile, WriteStatements::upsertFileValues(row));
    std::vector<std::int64_t> ids = db_.query(WriteStatements::fileID, {row.path},
                                              [](const Statement& r) { return r.integer(0); });
    return ids.empty() ? 0 : ids.front();
}

// nullopt means that the path has no row.
std::optional<IndexStore::StoredHash> IndexStore::existingHash(const std::string& path) {
    Statement statement = db_.prepare("SELECT id, quick_hash FROM files WHERE path = ?;");
    statement.bind({path});
    if (!statement.step()) return std::nullopt;
    return StoredHash{statement.integer(0), statement.text(1)};
}

void IndexStore::deleteFile(std::int64_t id) {
    // The steps sit in a lambda so that they can run in a transaction of their own or join the one
    // the caller already holds. In the second case, commit and rollback stay with the caller.
    auto remove = [&] {
        std::vector<std::int64_t> chunkIDs = db_.query(
            "SELECT id FROM chunks WHERE file_id = ?;", {id}, [](const Statement& r) { return r.integer(0); });
        // The full-text rows first: no foreign key reaches them, and once the
        // file row is gone their chunk ids are lost.
        for (std::int64_t chunkID : chunkIDs) {
            db_.run("DELETE FROM fts_chunks WHERE rowid = ?;", {chunkID});
            db_.run("DELETE FROM fts_chunks_tri WHERE rowid = ?;", {chunkID});
        }
        // The foreign keys take the chunks, their vectors and the enrichment row.
        db_.run("DELETE FROM files WHERE id = ?;", {id});
    };
    // Atomic when the caller holds no transaction, so that a failure never
    // leaves chunks without their full-text rows.
    if (db_.inAutocommit()) db_.transaction(remove);
    else remove();
}

// Returns false, and changes nothing, when the path is not indexed.
bool IndexStore::deleteFile(const std::string& path) {
    std::optional<StoredHash> existing = existingHash(path);
    if (!existing) return false;
    deleteFile(existing->id);
    return true;
}

std::vector<std::string> IndexStore::indexedPaths(const std::string& folder) {
    // The closing slash keeps neighbours out: for "/x/docs" the prefix is "/x/docs/", which
    // "/x/docs2/a" does not start with.
    std::string prefix = folder.ends_with('/') ? folder : folder + '/';
    std::vector<std::string> paths =
        db_.query("SELECT path FROM files WHERE path LIKE ? ESCAPE '\\';", {likePatternBelow(prefix)},
                  [](const Statement& r) { return r.text(0); });
    // LIKE ignores ASCII letter case, but the file system does not: /x/docs is
    // not below /x/Docs. Keep only the exact byte prefix.
    std::erase_if(paths, [&](const std::string& path) { return !path.starts_with(prefix); });
    return paths;
}

// The name is derived from the new path, so both columns change together. The row keeps its id,
// and with it the chunks that refer to it. An unknown `from` updates nothing.
void IndexStore::movePath(const std::string& from, const std::string& to) {
    db_.run("UPDATE files SET path = ?, name = ? WHERE path = ?;",
            {to, PathNames::lastComponent(to), from});
}

void IndexStore::movePath(std::int64_t fileID, const std::string& to) {
    db_.run("UPDATE files SET path = ?, name = ? WHERE id = ?;", {to, PathNames::lastComponent(to), fileID});
}

// The statement is local, and readRecord copies what it needs into the record before the statement
// goes away.
std::optional<FileRecord> IndexStore::file(std::int64_t id) {
    Statement statement = db_.prepare(std::string(kRecordColumns) + "id = ?;");
    statement.bind({id});
    if (!statement.step()) return std::nullopt;
    return readRecord(statement);
}

// Ids without a row are simply absent from the map, so callers must look up rather than assume an
// entry. An id given twice still yields one entry.
std::unordered_map<std::int64_t, FileRecord> IndexStore::files(std::span<const std::int64_t> ids) {
    std::unordered_map<std::int64_t, FileRecord> records;
    // SQLite limits the number of bound values in a statement, so the ids go in batches of at most
    // kBound.
    IdBatches::forEach(ids, IdBatches::kBound, [&](std::span<const std::int64_t> batch) {
        // The parentheses build a std::string first; adding two C strings directly would not
        // compile.
        std::string sql = kRecordColumns + ("id IN (" + IdBatches::placeholders(batch.size()) + ");");
        std::vector<SQLValue> values(batch.begin(), batch.end());
        for (FileRecord& record : db_.query(sql, values, readRecord))
            records.insert_or_assign(record.id, std::move(record));
    });
    return records;
}

std::vector<IndexStore::FileRef> IndexStore::allFileRefs() {
    return db_.query(std::string(kRefColumns) + "ORDER BY id;", {}, readRef);
}

// Passes rows on one at a time instead of collecting them as allFileRefs does. The views belong to
// the current row, so the visitor must copy any text it wants to keep after it returns.
void IndexStore::visitFileRefs(const std::function<void(const FileRefView&)>& visit) {
    Statement statement = db_.prepare(std::string(kRefColumns) + "ORDER BY id;");
    while (statement.step()) {
        visit(FileRefView{statement.integer(0), statement.textView(1), statement.textView(2), statement.textView(3),
                          statement.textView(4)});
    }
}

// Without a version row the result is a default FilesVersion.
IndexStore::FilesVersion IndexStore::filesVersion() {
    std::vector<FilesVersion> rows =
        db_.query("SELECT identity, generation FROM files_version WHERE id = 1;", {},
                  [](const Statement& r) { return FilesVersion{r.text(0), r.integer(1)}; });
    return rows.empty() ? FilesVersion{} : rows.front();
}

// nullopt is passed on from loggedChangesSince when it yields no change list. Otherwise `changed`
// holds the logged ids, while `refs` holds only those that still have a file row: an id missing
// from `refs` had none when it was read.
std::optional<IndexStore::FileChanges> IndexStore::fileChangesSince(const FilesVersion& since) {
    std::optional<LoggedChanges> logged = loggedChangesSince("files_version", "files_changes", "file_id", since);
    if (!logged) return std::nullopt;
    FileChanges changes{std::move(logged->version), std::move(logged->changed), {}, {}};
    // Both queries of a batch use the same ids and values. `refs` is sorted by id within a batch,
    // not across batches.
    IdBatches::forEach(changes.changed, IdBatches::kBound, [&](std::span<const std::int64_t> batch) {
        const std::vector<SQLValue> values(batch.begin(), batch.end());
        const std::string ids = "IN (" + IdBatches::placeholders(batch.size()) + ")";
        for (FileRef& ref : db_.query(std::string(kRefColumns) + "WHERE id " + ids + " ORDER BY id;", values, readRef))
            changes.refs.push_back(std::move(ref));
        // Sorting by file_id keeps the chunks of one file together, with their ids rising.
        Statement statement = db_.prepare("SELECT file_id, id FROM chunks WHERE file_id " + ids + " ORDER BY file_id, id;");
        statement.bind(values);
        appendChunkIDs(statement, changes.chunksByFile);
    });
    return changes;
}

}  // namespace quarn
