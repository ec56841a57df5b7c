// WriteStatements: the SQL texts, and the bound values, of the writes that
// IndexStore and FileBatchWriter both run, so that the two write the same
// rows. Internal to QuarnKit/Index.
//
// Thread safety: constants and pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "QuarnKit/Index/IndexStore.hpp"

namespace quarn::WriteStatements {

// Sixteen values, those of upsertFileValues(); an existing row keeps its id,
// created_at and the columns the statement does not name.
inline constexpr const char* upsertFile =
    "INSERT INTO files (path, name, uttype, size, created_at, modified_at, quick_hash, tier, "
    "language, script, ocr_chars, extract_ms, scene_labels, project_root, caption_pages, indexed_at) "
    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) "
    "ON CONFLICT(path) DO UPDATE SET name = excluded.name, uttype = excluded.uttype, "
    "size = excluded.size, modified_at = excluded.modified_at, quick_hash = excluded.quick_hash, "
    "tier = excluded.tier, language = excluded.language, script = excluded.script, "
    "ocr_chars = excluded.ocr_chars, extract_ms = excluded.extract_ms, "
    "scene_labels = excluded.scene_labels, project_root = excluded.project_root, "
    "caption_pages = excluded.caption_pages, indexed_at = excluded.indexed_at;";

// The last insert rowid is not set when the conflict clause updated the row.
inline constexpr const char* fileID = "SELECT id FROM files WHERE path = ?;";

// (file id, ord, source, unfolded text)
inline constexpr const char* insertChunk = "INSERT INTO chunks (file_id, ord, source, text) VALUES (?,?,?,?);";
// (chunk id, folded text)
inline constexpr const char* insertFullText = "INSERT INTO fts_chunks(rowid, text) VALUES (?, ?);";
inline constexpr const char* insertTrigram = "INSERT INTO fts_chunks_tri(rowid, text) VALUES (?, ?);";
// The values of vectorValues().
inline constexpr const char* insertVector =
    "INSERT OR REPLACE INTO vectors (chunk_id, space, dim, data) VALUES (?,?,?,?);";

// (chunk id)
inline constexpr const char* deleteFullText = "DELETE FROM fts_chunks WHERE rowid = ?;";
inline constexpr const char* deleteTrigram = "DELETE FROM fts_chunks_tri WHERE rowid = ?;";
inline constexpr const char* deleteChunk = "DELETE FROM chunks WHERE id = ?;";

// (file id): the ids of the file's outline chunks.
inline constexpr const char* outlineChunks = "SELECT id FROM chunks WHERE file_id = ? AND source = 'symbols';";
// (symbolsMarker(count), file id)
inline constexpr const char* markSymbols = "UPDATE files SET symbols_n = ? WHERE id = ?;";

// Outlines and glosses are stored as Latin text, which never enters the
// trigram table.
inline constexpr const char* latinScript = "Latn";

// The values of upsertFile for `row`, indexed_at stamped with the current time.
std::vector<SQLValue> upsertFileValues(const IndexStore::FileUpsert& row);

// The values of insertVector.
std::vector<SQLValue> vectorValues(std::int64_t chunkID, const std::string& space, std::span<const float> vector);

// symbols_n for an outline of `count` symbols: the count, or -1 for none.
constexpr std::int64_t symbolsMarker(std::int64_t count) { return count >= 1 ? count : -1; }

}  // namespace quarn::WriteStatements
