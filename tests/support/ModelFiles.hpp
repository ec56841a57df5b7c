// ModelFiles: a whole tiny embedding model as a repository's files (path ->
// bytes): config.json, model.safetensors, a sentencepiece model trained here,
// tokenizer_config.json and 1_Pooling/config.json. Written to a plain folder,
// laid out in a hub cache, or served by FakeHub.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/TinyEncoder.hpp"

namespace quarn::test {

using RepositoryFiles = std::map<std::string, std::string>;

// A unigram sentencepiece model trained on a small built-in corpus (the
// serialized model proto). Trained once per process.
const std::string& sentencePieceModel();

// The number of pieces of sentencePieceModel(); the model's vocabulary is
// this plus 2 (XLM-RoBERTa layout: 4 special ids, pieces shifted by one,
// <mask> last).
std::size_t sentencePiecePieceCount();

// A random encoder sized for sentencePieceModel().
TinyEncoder tinyEncoder(unsigned seed = 7);

// A random encoder of `shape`'s sizes, with sentencePieceModel()'s vocabulary.
TinyEncoder encoderForTokenizer(TinyEncoder shape, unsigned seed);

RepositoryFiles embeddingModelFiles(const TinyEncoder& encoder, StoredType type = StoredType::F32);

// Writes `files` under `folder`.
void writeFiles(const std::filesystem::path& folder, const RepositoryFiles& files);

// Lays `files` out in hub cache `cacheRoot` for `repoID` as a download would:
// blobs, snapshots/<commit> links and refs/main. Returns the snapshot folder.
std::filesystem::path installInHubCache(const std::filesystem::path& cacheRoot, const std::string& repoID,
                                        const std::string& commit, const RepositoryFiles& files);

// A 40-digit lowercase hex text derived from `seed` (commit and blob ids).
std::string fakeHash(const std::string& seed, std::size_t digits = 40);

}  // namespace quarn::test
