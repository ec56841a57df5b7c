/*
 * Loads a vision-language model from a folder and answers requests about a picture with greedy
 * decoding. Loading reads the configuration, prompt layout and tokenizer, checks that they agree
 * and that memory suffices, and only then loads the three networks. A request turns the picture
 * into image-token rows, puts them in place of the image tokens in the embedded prompt, and runs
 * the decoder until a stop id or the token budget. One mutex serialises generation and tokenizer
 * use; the Locked helper expects the caller to hold it.
 */
#include "Platform/VisionLanguage/VisionLanguageModel.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "Platform/EmbeddingRuntime/ModelMemory.hpp"
#include "Platform/Imaging/ImageDecoder.hpp"
#include "Platform/VisionLanguage/PicturePreprocessor.hpp"
#include "Platform/VisionLanguage/VisionLanguageError.hpp"
#include "Platform/VisionLanguage/VisionLanguageWeights.hpp"

namespace quarn {
namespace {

using Kind = VisionLanguageError::Kind;

// Larger picture files are not read at all.
constexpr std::uintmax_t kMaxPictureFileBytes = 256u << 20;

// Turns an absent token into a load error, so a tokenizer that doesn't fit the model fails at load
// rather than in a request.
std::int32_t requiredToken(const ModelTokenizer& tokenizer, const char* token) {
    const auto id = tokenizer.convertTokenToId(token);
    if (!id) throw VisionLanguageError(Kind::Corrupt, "tokenizer", std::string("has no token ") + token);
    return *id;
}

// The bytes one request of `capacity` positions takes beside the weights:
// the vision pass, the connector's rows, the prompt's embeddings and the
// decoder's session.
std::uint64_t requestBytes(const VisionLanguageConfiguration& c, std::size_t capacity, std::size_t chunkRows) {
    // Counted in floats, not bytes: the vision rows entering the connector plus the image-token
    // rows leaving it. The next statement multiplies by sizeof(float).
    const std::uint64_t connector = c.vision.patchCount() * c.vision.hiddenSize + c.processing.imageSequenceLength * c.text.hiddenSize;
    return VisionEncoder::passBytes(c.vision) + sizeof(float) * (connector + capacity * c.text.hiddenSize) +
           TextDecoder::sessionBytes(c.text, capacity, chunkRows);
}

// Throws TooLarge, naming `context`, when `cost` passes what one model may
// take on this computer.
void requireRoom(const ModelMemory::Cost& cost, const std::string& context) {
    // A refusal carries its own explanation, which becomes the detail of the error; an empty one
    // means the cost fits.
    if (const auto refusal = ModelMemory::refusal(cost, ModelMemory::limit()))
        throw VisionLanguageError(Kind::TooLarge, context, *refusal);
}

Bitmap readPicture(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || !std::filesystem::is_regular_file(file))
        throw VisionLanguageError(Kind::InvalidPicture, file.string(), "cannot be read");
    // Tested before the buffer is allocated, since the buffer takes the full size of the file.
    if (size > kMaxPictureFileBytes) throw VisionLanguageError(Kind::InvalidPicture, file.string(), "the file is too large");
    std::ifstream in(file, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // Catches a file that became shorter after its size was taken, which would otherwise leave
    // zero bytes at the end of the buffer.
    if (!in || in.gcount() != static_cast<std::streamsize>(size))
        throw VisionLanguageError(Kind::InvalidPicture, file.string(), "cannot be read");
    // Whole and with its alpha: the tile is made from the picture as the model's
    // processor sees it, and a decoder's shrink or compositing would change it.
    // The decoder's own pixel budget bounds the memory.
    auto bitmap = ImageDecoder::decode(bytes, ImageDecoder::kMaxDecodedPixels, ImageDecoder::Alpha::Kept);
    if (!bitmap) throw VisionLanguageError(Kind::InvalidPicture, file.string(), "is not a picture that can be decoded");
    return std::move(*bitmap);
}

}  // namespace

VisionLanguageModel::VisionLanguageModel(VisionLanguageConfiguration configuration, std::unique_ptr<ModelTokenizer> tokenizer,
                                         PromptLayout layout, VisionEncoder vision, Connector connector, TextDecoder decoder,
                                         std::vector<std::int32_t> stopIds, std::uint64_t weightBytes)
    : configuration_(std::move(configuration)),
      tokenizer_(std::move(tokenizer)),
      layout_(std::move(layout)),
      vision_(std::move(vision)),
      connector_(std::move(connector)),
      decoder_(std::move(decoder)),
      stopIds_(std::move(stopIds)),
      weightBytes_(weightBytes) {}

std::shared_ptr<VisionLanguageModel> VisionLanguageModel::load(const std::filesystem::path& folder,
                                                               ModelTokenizerLoader& tokenizerLoader) {
    auto configuration = VisionLanguageConfiguration::read(folder);
    auto layout = PromptLayout::fromTemplate(PromptLayout::readTemplate(folder), configuration.processing.imageSequenceLength);
    auto tokenizer = tokenizerLoader.load(folder);
    // Prompt ids are later compared with imageTokenId to find the rows to replace, so a tokenizer
    // with another id would leave the picture out of the prompt.
    if (requiredToken(*tokenizer, PromptLayout::kImageToken) != configuration.imageTokenId)
        throw VisionLanguageError(Kind::Corrupt, "tokenizer", "its <image> token is not the configuration's image_token_id");
    // Only the presence of these two tokens matters here; their ids are not kept.
    requiredToken(*tokenizer, PromptLayout::kAroundImageToken);
    requiredToken(*tokenizer, PromptLayout::kGlobalImageToken);
    // The end-of-utterance id joins the configured ids in any case. The tokenizer's own end token
    // is added only when the configuration lists none, and is skipped if it has no id.
    std::vector<std::int32_t> stopIds = configuration.endOfSequenceIds;
    stopIds.push_back(requiredToken(*tokenizer, PromptLayout::kEndOfUtterance));
    if (configuration.endOfSequenceIds.empty())
        if (auto eos = tokenizer->eosToken(); eos && tokenizer->convertTokenToId(*eos))
            stopIds.push_back(*tokenizer->convertTokenToId(*eos));

    const auto weights = VisionLanguageWeights::open(folder);
    // Before any tensor is read: the weights and a request of the default
    // reply length about the picture alone.
    const GenerationParameters least;
    const std::uint64_t weightBytes = weights.heldBytes();
    // With an image sequence length of 64 and the default budget of 80 tokens, this checks a
    // request of 144 positions. generate() checks again with the real prompt length.
    requireRoom({weightBytes, requestBytes(configuration, configuration.processing.imageSequenceLength + least.maxTokens,
                                                   least.prefillStep)},
                folder.string());
    auto vision = VisionEncoder::load(configuration.vision, weights);
    auto connector = Connector::load(configuration, weights);
    auto decoder = TextDecoder::load(configuration.text, weights);
    // The constructor is private, so std::make_shared can't reach it. The configuration is moved
    // only here, after the three loads above have read from it.
    return std::shared_ptr<VisionLanguageModel>(new VisionLanguageModel(std::move(configuration), std::move(tokenizer),
                                                                        std::move(layout), std::move(vision), std::move(connector),
                                                                        std::move(decoder), std::move(stopIds), weightBytes));
}

// Requires mutex_ to be held. The count of image tokens must match exactly: promptEmbeddings()
// takes one row of the picture per image token, and a marker typed in the user's text would make
// it ask for a row too many.
std::vector<std::int32_t> VisionLanguageModel::promptIdsLocked(const std::string& text) const {
    auto ids = tokenizer_->encode(layout_.prompt(text), false);
    const auto images = static_cast<std::size_t>(std::count(ids.begin(), ids.end(), configuration_.imageTokenId));
    if (images != configuration_.processing.imageSequenceLength)
        throw VisionLanguageError(Kind::InvalidInput, "prompt",
                                  "holds " + std::to_string(images) + " image tokens instead of " +
                                      std::to_string(configuration_.processing.imageSequenceLength) +
                                      " (the text holds image markers of its own)");
    for (std::int32_t id : ids)
        if (id < 0 || static_cast<std::size_t>(id) >= configuration_.text.vocabularySize)
            throw VisionLanguageError(Kind::Corrupt, "tokenizer", "gives token id " + std::to_string(id) + " outside the vocabulary");
    return ids;
}

// Takes the lock for outside callers. generate() already holds it and calls the Locked form, as a
// std::mutex can't be locked twice by one thread.
std::vector<std::int32_t> VisionLanguageModel::promptIds(const std::string& text) {
    std::lock_guard lock(mutex_);
    return promptIdsLocked(text);
}

// Embeds the whole prompt first, image tokens included, then overwrites those rows. The third
// image token in ids receives row 2 of imageTokens, wherever it stands in the prompt.
std::vector<float> VisionLanguageModel::promptEmbeddings(const std::vector<std::int32_t>& ids, const Tensor& imageTokens) const {
    const std::size_t h = configuration_.text.hiddenSize;
    std::vector<float> embeddings(ids.size() * h);
    decoder_.embed(ids, embeddings.data());
    std::size_t next = 0;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == configuration_.imageTokenId)
            std::memcpy(embeddings.data() + i * h, imageTokens.row(next++), h * sizeof(float));
    return embeddings;
}

bool VisionLanguageModel::isStop(std::int32_t id) const { return std::find(stopIds_.begin(), stopIds_.end(), id) != stopIds_.end(); }

std::vector<std::int32_t> VisionLanguageModel::generate(const Bitmap& picture, const std::string& text,
                                                        const GenerationParameters& parameters) {
    if (picture.width < 1 || picture.height < 1) throw VisionLanguageError(Kind::InvalidPicture, "picture", "is empty");
    std::lock_guard lock(mutex_);
    const auto ids = promptIdsLocked(text);
    // Room for the prompt and the full budget, even if the reply stops early: 900 prompt ids and
    // 80 new tokens need 980 positions.
    const std::size_t capacity = ids.size() + parameters.maxTokens;
    if (capacity > configuration_.text.maxPositions)
        throw VisionLanguageError(Kind::InvalidInput, "prompt",
                                  std::to_string(capacity) + " positions exceed the model's " +
                                      std::to_string(configuration_.text.maxPositions));
    // A prefill step of 0 is raised to 1, so that a chunk holds at least one row.
    const std::size_t chunkRows = std::max<std::size_t>(1, parameters.prefillStep);
    // Done before the vision pass, so a request that is too large is refused before the costly
    // work starts.
    requireRoom({weightBytes_, requestBytes(configuration_, capacity, chunkRows)}, "prompt");
    const Tensor imageTokens = connector_.forward(vision_.forward(PicturePreprocessor::tile(picture, configuration_.processing)));
    const auto embeddings = promptEmbeddings(ids, imageTokens);

    std::vector<std::int32_t> reply;
    reply.reserve(parameters.maxTokens);
    // The loop below appends a token before it compares the count with the budget, so a budget of
    // 0 has to leave here.
    if (parameters.maxTokens == 0) return reply;
    auto session = decoder_.makeSession(capacity, chunkRows);
    // The prefill's logits already choose the first reply token, so the first step() call is for
    // the second.
    auto logits = decoder_.run(embeddings.data(), ids.size(), session);
    while (true) {
        // The highest logit; the first of equal ones, so ties go to the lowest id.
        const auto best = static_cast<std::int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
        // Tested before the append, which keeps the stop id out of the reply.
        if (isStop(best)) break;
        reply.push_back(best);
        // Tested before step(), so the last token of a full budget isn't run through the decoder.
        // A budget of 80 takes at most 79 steps after the prefill.
        if (reply.size() == parameters.maxTokens) break;
        logits = decoder_.step(best, session);
    }
    return reply;
}

std::string VisionLanguageModel::respond(const Bitmap& picture, const std::string& text, const GenerationParameters& parameters) {
    // generate() takes and releases the mutex itself, so the lock for decoding must come after it.
    // Another request may run in between; the reply is a local value and isn't affected.
    const auto reply = generate(picture, text, parameters);
    std::lock_guard lock(mutex_);
    return tokenizer_->decode(reply, true);
}

std::string VisionLanguageModel::respond(const std::filesystem::path& picture, const std::string& text,
                                         const GenerationParameters& parameters) {
    // The file is read and decoded before any lock is taken, so slow storage doesn't hold up other
    // requests.
    return respond(readPicture(picture), text, parameters);
}

}  // namespace quarn
