/*
 * Makes a small embedding model as in-memory files and lays them out in a plain folder or a hub
 * cache. The tokenizer is trained from a fixed corpus on first use, and its piece count then sets
 * the encoder's vocabulary size, so token ids and weights agree. embeddingModelFiles gathers
 * everything in a map from path to bytes, which writeFiles and installInHubCache put on disk. Blob
 * names are computed from the content, so they repeat from run to run.
 */
#include "support/ModelFiles.hpp"

#include <sentencepiece_processor.h>
#include <sentencepiece_trainer.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "support/TempDir.hpp"

namespace quarn::test {
namespace {

// Feeds the trainer from memory in place of a corpus file. value() indexes without a check, so it
// may be called only while done() is false.
class CorpusIterator : public sentencepiece::SentenceIterator {
public:
    explicit CorpusIterator(std::vector<std::string> lines) : lines_(std::move(lines)) {}
    bool done() const override { return index_ >= lines_.size(); }
    void Next() override { ++index_; }
    const std::string& value() const override { return lines_[index_]; }
    sentencepiece::util::Status status() const override { return {}; }

private:
    std::vector<std::string> lines_;
    std::size_t index_ = 0;
};

std::vector<std::string> corpus() {
    const std::vector<std::string> sentences{
        "the quick brown fox jumps over the lazy dog",
        "search your own files by meaning and by words",
        "invoices receipts and letters from the tax office",
        "der schnelle braune fuchs springt über den faulen hund",
        "le renard brun saute par dessus le chien paresseux",
        "query passage embedding model tokenizer vocabulary",
        "meeting notes for the project review on monday",
        "holiday photos from the beach and the mountains"};
    std::vector<std::string> lines;
    // Twenty rounds of the eight sentences give 160 lines, which raises the counts the trainer
    // works from without adding new words or characters.
    for (int round = 0; round < 20; ++round)
        for (const auto& sentence : sentences) lines.push_back(sentence);
    return lines;
}

// A file that can't be opened gives an empty string, not an exception.
std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

const std::string& sentencePieceModel() {
    // A function-local static is initialised once even when threads race for it. If training
    // throws, the static stays uninitialised and the next call tries again.
    static const std::string model = [] {
        CorpusIterator iterator(corpus());
        std::string serialized;
        // With the hard limit off, the trainer may settle on fewer than 120 pieces instead of
        // failing, so the real count has to be asked of the model. Full character coverage keeps
        // rare letters such as "ü" in the vocabulary.
        const auto status = sentencepiece::SentencePieceTrainer::Train(
            "--model_type=unigram --vocab_size=120 --character_coverage=1.0 --hard_vocab_limit=false "
            "--num_threads=1 --minloglevel=2 --model_prefix=",
            &iterator, &serialized);
        if (!status.ok()) throw std::runtime_error("sentencepiece training: " + status.ToString());
        return serialized;
    }();
    return model;
}

std::size_t sentencePiecePieceCount() {
    sentencepiece::SentencePieceProcessor processor;
    if (!processor.LoadFromSerializedProto(sentencePieceModel()).ok()) throw std::runtime_error("cannot load trained model");
    return static_cast<std::size_t>(processor.GetPieceSize());
}

TinyEncoder tinyEncoder(unsigned seed) { return encoderForTokenizer(TinyEncoder{}, seed); }

TinyEncoder encoderForTokenizer(TinyEncoder shape, unsigned seed) {
    // Replaces any vocabulary size the caller set, and must happen before the weights are drawn
    // for that shape. A tokenizer of 120 pieces, for instance, gives 122.
    shape.vocabularySize = sentencePiecePieceCount() + 2;
    return TinyEncoder::random(std::move(shape), seed);
}

RepositoryFiles embeddingModelFiles(const TinyEncoder& encoder, StoredType type) {
    // The weights are written to a path, so they take a detour through a scratch file and are read
    // back into the map.
    TempDir scratch;
    writeSafeTensors(scratch.path() / "model.safetensors", encoder.weights, type);
    RepositoryFiles files;
    files["config.json"] = encoder.configJSON();
    files["model.safetensors"] = readAll(scratch.path() / "model.safetensors");
    files["sentencepiece.bpe.model"] = sentencePieceModel();
    files["tokenizer_config.json"] = nlohmann::json{{"tokenizer_class", "XLMRobertaTokenizer"}, {"model_max_length", 512}}.dump();
    // Pooling combines token vectors without changing their width, so the dimension has to equal
    // the encoder's hidden size. Mean is the one mode switched on.
    files["1_Pooling/config.json"] = nlohmann::json{{"word_embedding_dimension", encoder.hiddenSize},
                                                    {"pooling_mode_cls_token", false},
                                                    {"pooling_mode_mean_tokens", true},
                                                    {"pooling_mode_max_tokens", false}}
                                         .dump();
    return files;
}

void writeFiles(const std::filesystem::path& folder, const RepositoryFiles& files) {
    for (const auto& [path, bytes] : files) {
        const auto target = folder / path;
        // Keys may contain folders, as "1_Pooling/config.json" does, so the parent is created for
        // each file.
        std::filesystem::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // One test of the stream covers both a failed open and a failed write.
        if (!out) throw std::runtime_error("cannot write " + target.string());
    }
}

std::filesystem::path installInHubCache(const std::filesystem::path& cacheRoot, const std::string& repoID,
                                        const std::string& commit, const RepositoryFiles& files) {
    std::string folderName = "models--";
    // A slash becomes two dashes, so "intfloat/multilingual-e5-small" is stored under
    // "models--intfloat--multilingual-e5-small".
    for (char c : repoID) folderName += c == '/' ? std::string("--") : std::string(1, c);
    const auto repo = cacheRoot / folderName;
    const auto snapshot = repo / "snapshots" / commit;
    std::filesystem::create_directories(repo / "blobs");
    std::filesystem::create_directories(repo / "refs");
    for (const auto& [path, bytes] : files) {
        // The path is hashed together with the content, so two files with equal bytes still get
        // blobs of their own.
        const std::string blob = fakeHash(path + bytes);
        writeFiles(repo / "blobs", {{blob, bytes}});
        const auto link = snapshot / path;
        std::filesystem::create_directories(link.parent_path());
        // A relative link target is resolved from the link's own folder, so it is computed from
        // there: "1_Pooling/config.json" points to "../../../blobs/<hash>". Creating a link that
        // already exists throws, so a snapshot can be installed only once per cache.
        std::filesystem::create_symlink(std::filesystem::relative(repo / "blobs" / blob, link.parent_path()), link);
    }
    std::ofstream(repo / "refs" / "main") << commit;
    return snapshot;
}

// Folds the seed into a 64-bit state byte by byte, then steps the state once per digit; unsigned
// overflow wraps by design. Digits come from the top four bits because the low bits of such a
// generator repeat quickly. The result is repeatable but is no real content digest.
std::string fakeHash(const std::string& seed, std::size_t digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::uint64_t state = 1469598103934665603ull;
    for (unsigned char c : seed) state = (state ^ c) * 1099511628211ull;
    std::string hash;
    while (hash.size() < digits) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        hash += kHex[(state >> 60) & 15];
    }
    return hash;
}

}  // namespace quarn::test
