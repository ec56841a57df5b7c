/*
 * Builds a repeatable search index for timings, with made-up words and random vectors in place of
 * real documents. A word list, ordered from frequent to rare, supplies both the chunk text and the
 * file names and queries, so that searches find matches. Text is drawn at random, while names and
 * queries pick words by position and leave the generator untouched. A separate path replaces one
 * file's chunks in a finished index.
 */
#include "bench/GeneratedIndex.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quarn::bench {

namespace {

// Spells n in base 10, lowest digit first, one syllable a digit: 120 gives "kamilox". The loop
// body runs before the test, so 0 still yields a word, "kax".
std::string syllables(int n) {
    static const char* parts[] = {"ka", "lo", "mi", "ren", "tu", "sa", "vor", "ne", "pi", "dal"};
    std::string w;
    do {
        w += parts[n % 10];
        n /= 10;
    } while (n > 0);
    return w + "x";
}

}  // namespace

Vocabulary::Vocabulary(std::mt19937& rng) : rng_(rng) {
    const char* common[] = {"the", "and", "of", "report", "budget", "project", "meeting", "data"};
    for (const char* w : common) words_.emplace_back(w);
    // These follow the eight common words, so syllables(i) sits at position i + 8; callers add 8
    // to skip the common ones.
    for (int i = 0; i < 20000; ++i) words_.push_back(syllables(i));
}

const std::string& Vocabulary::draw() {
    std::uniform_real_distribution<double> u(0, 1);
    double x = u(rng_);
    // Cubing pushes draws towards the front of the list: x = 0.5 lands at 2501 of 20,008, not
    // 10,004. The clamp below keeps an index that reaches the size in range.
    auto index = static_cast<std::size_t>(std::pow(x, 3.0) * static_cast<double>(words_.size()));
    return words_[std::min(index, words_.size() - 1)];
}

std::vector<float> randomVector(std::mt19937& rng) {
    std::normal_distribution<float> normal;
    std::vector<float> v(kDim);
    for (float& x : v) x = normal(rng);
    return v;
}

void fill(IndexStore& store, int files, int chunksPerFile, TextEmbedding& embedder, Vocabulary& vocabulary) {
    const char* extensions[] = {"txt", "md", "pdf", "docx", "swift"};
    for (int f = 0; f < files; ++f) {
        store.db().transaction([&] {
            IndexStore::FileUpsert row;
            // The file number keeps names distinct once the word positions wrap round: file 1 is
            // "nex-1.md".
            row.name = vocabulary.at(static_cast<std::size_t>(f) * 7 + 8) + "-" + std::to_string(f) + "." +
                       extensions[f % 5];
            row.path = "/home/user/folder" + std::to_string(f % 200) + "/" + row.name;
            row.uttype = f % 5 == 2 ? "com.adobe.pdf" : "public.plain-text";
            row.size = 4000 + f;
            row.modifiedAt = 1.7e9 - f * 600.0;
            row.quickHash = std::to_string(f);
            row.tier = 1;
            std::int64_t id = store.upsertFile(row);
            for (int c = 0; c < chunksPerFile; ++c) {
                std::string text;
                for (int w = 0; w < 200; ++w) text += vocabulary.draw() + " ";
                std::int64_t chunk = store.insertChunk(id, c, "body", text, "Latn");
                if (auto vector = embedder.embed(text, "Latn")) store.insertVector(chunk, vector->space, vector->values);
            }
        });
    }
}

void indexOneFileAgain(IndexStore& store, std::size_t nth, std::mt19937& rng) {
    const std::vector<IndexStore::FileRef> refs = store.allFileRefs();
    // Also keeps the modulo below from dividing by zero.
    if (refs.empty()) return;
    const std::int64_t id = refs[nth % refs.size()].id;
    store.db().transaction([&] {
        store.db().run("UPDATE files SET name = name, indexed_at = indexed_at + 1 WHERE id = ?;", {id});
        // The old ids are read before the deletions, as their count also sets how many chunks are
        // written back.
        const std::vector<std::int64_t> chunks = store.db().query(
            "SELECT id FROM chunks WHERE file_id = ? ORDER BY ord;", {id}, [](const Statement& r) { return r.integer(0); });
        for (std::int64_t chunk : chunks) {
            store.db().run("DELETE FROM fts_chunks WHERE rowid = ?;", {chunk});
            store.db().run("DELETE FROM chunks WHERE id = ?;", {chunk});
        }
        for (std::size_t ord = 0; ord < chunks.size(); ++ord) {
            const std::int64_t chunk =
                store.insertChunk(id, static_cast<int>(ord), "body", "indexed again " + std::to_string(ord), "Latn");
            store.insertVector(chunk, "Latn", randomVector(rng));
        }
    });
}

std::vector<std::string> queries(Vocabulary& vocabulary) {
    std::vector<std::string> out = {"the report", "budget", "project meeting notes", "type:pdf budget",
                                    "ext:md meeting", "in:folder12 data", "the and of", "report 2024"};
    while (out.size() < 50) {
        std::string q;
        // Cycles through 1 to 4 words by the queries so far: the ninth has one word, "pitukalox",
        // the tenth two.
        int words = 1 + static_cast<int>(out.size() % 4);
        for (int w = 0; w < words; ++w) q += (w ? " " : "") + vocabulary.at(out.size() * 131 + w * 17 + 8);
        out.push_back(q);
    }
    return out;
}

GeneratedIndex generateIndex(const std::string& folder, int files, int chunksPerFile) {
    GeneratedIndex index;
    index.folder = std::filesystem::temp_directory_path() / folder;
    std::filesystem::remove_all(index.folder);
    index.path = (index.folder / "index.sqlite").string();
    // The fixed seed repeats the same text each run. The vocabulary keeps a reference to this
    // generator, so it must be declared first.
    std::mt19937 rng(5);
    Vocabulary vocabulary(rng);
    IndexStore store(index.path);
    const auto start = Clock::now();
    RandomQueryEmbedder vectors;
    fill(store, files, chunksPerFile, vectors, vocabulary);
    std::printf("built %d files, %d chunks in %.1f s\n", files, files * chunksPerFile, msSince(start) / 1000);
    index.queries = queries(vocabulary);
    return index;
}

}  // namespace quarn::bench
