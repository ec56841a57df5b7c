/*
 * Tests the vision-language model against a tiny random model whose answers are also computed in
 * double. TinyVisionLanguage produces both the repository files and the reference; the files are
 * written to a temporary folder, loaded by the real code and compared part by part, then as a
 * whole reply. Further tests start from the same valid files and change one thing, to check prompt
 * layout, stopping, refusals, tensor naming and loading through a downloader. Token comparisons
 * stop where the reference's best two logits lie too close for float arithmetic to decide.
 */
#include "Platform/VisionLanguage/VisionLanguageModel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>

#include "Platform/Tensor/TensorOps.hpp"
#include "Platform/VisionLanguage/PicturePreprocessor.hpp"
#include "Platform/VisionLanguage/VisionLanguageError.hpp"
#include "Platform/VisionLanguage/VisionLanguageModelFactory.hpp"
#include "Platform/VisionLanguage/VisionLanguageWeights.hpp"
#include "QuarnML/TransformersLoader.hpp"
#include "support/ImageFixtures.hpp"
#include "support/TempDir.hpp"
#include "support/TinyVisionLanguage.hpp"

namespace quarn {
namespace {

using test::StoredType;
using test::TinyVisionLanguage;
using Matrix = std::vector<std::vector<double>>;

constexpr double kTolerance = 1e-4;  // relative to the largest reference value
constexpr const char* kText = "Describe the picture in one sentence.";

// max |actual - expected| / max |expected|.
double relativeError(std::span<const float> actual, const std::vector<double>& expected) {
    // The error is divided by the largest reference value, not entry by entry, so entries near
    // zero do not inflate it. The actual span must be at least as long as the reference, which
    // must hold a nonzero value.
    double worst = 0, scale = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        worst = std::max(worst, std::fabs(actual[i] - expected[i]));
        scale = std::max(scale, std::fabs(expected[i]));
    }
    return worst / scale;
}

// A seed gives the same picture on any platform, since the standard fixes the sequence of mt19937.
// Every fourth byte is alpha and set to 255, so the picture is opaque.
Bitmap randomPicture(unsigned seed) {
    Bitmap picture(TinyVisionLanguage::kImage, TinyVisionLanguage::kImage);
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < picture.rgba.size(); ++i) picture.rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(rng());
    return picture;
}

// The tile the model's processor makes of the picture (its 8-bit values are
// checked against the processor's own in PicturePreprocessorTest), rescaled
// by 1/255 and normalised with mean and deviation 0.5 in double.
std::vector<double> referenceTile(const Bitmap& picture, const ImageProcessing& processing) {
    std::vector<double> tile;
    // Maps 0 to -1 and 255 to 1; a value of 51 gives (0.2 - 0.5) / 0.5 = -0.6.
    for (std::uint8_t value : PicturePreprocessor::tileRGB(picture, processing)) tile.push_back((value / 255.0 - 0.5) / 0.5);
    return tile;
}

// The stopping token is not stored in tokens, but its step counts in safeSteps, which can thus be
// one larger than the number of tokens.
struct Greedy {
    std::vector<std::int32_t> tokens;
    std::size_t safeSteps = 0;  // steps whose top two logits are far enough apart to decide in float
};

// Greedy decoding with the reference, recomputing the whole sequence each step.
Greedy referenceGreedy(const TinyVisionLanguage& model, std::vector<std::int32_t> ids, const Matrix& image, std::size_t budget,
                       const std::vector<std::int32_t>& stops) {
    Greedy result;
    // Once a step is too close to call, this stays false: the real model may pick the other token
    // there, and from then on the two sequences are no longer comparable.
    bool safe = true;
    while (result.tokens.size() < budget) {
        const auto logits = model.referenceLogits(ids, image);
        std::vector<double> sorted = logits;
        // Sorting through reverse iterators leaves the largest logit first, so entries 0 and 1 are
        // the best two.
        std::sort(sorted.rbegin(), sorted.rend());
        // The gap must exceed a thousandth of the best logit, or 0.001 when that is below 1 in
        // size. A best logit of 5 needs a gap above 0.005.
        safe = safe && sorted[0] - sorted[1] > 1e-3 * std::max(std::fabs(sorted[0]), 1.0);
        if (safe) ++result.safeSteps;
        // max_element returns the first of equal values, so ties go to the lowest id, the same
        // rule the model is held to in EqualLogitsGoToTheLowestId.
        const auto best = static_cast<std::int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
        // The break comes after the safe step was counted and before the token is stored;
        // expectSameWhereSafe relies on that order to recognise a clear stop.
        if (std::find(stops.begin(), stops.end(), best) != stops.end()) break;
        result.tokens.push_back(best);
        ids.push_back(best);
    }
    return result;
}

// Compares the tokens up to the last clear step. Three tokens followed by a clear stop give four
// safe steps, so the reply must also have length three. If the budget ended the reference, or a
// step was unclear, the length is not compared.
void expectSameWhereSafe(const std::vector<std::int32_t>& actual, const Greedy& expected) {
    const std::size_t checked = std::min(expected.safeSteps, expected.tokens.size());
    // The fatal check leaves this function before the loop could read past a reply that is too
    // short.
    ASSERT_GE(actual.size(), checked);
    for (std::size_t i = 0; i < checked; ++i) EXPECT_EQ(actual[i], expected.tokens[i]) << "step " << i;
    if (expected.safeSteps > expected.tokens.size()) {
        EXPECT_EQ(actual.size(), expected.tokens.size()) << "stopped at the same step";
    }
}

// Sets the thread count for a scope and restores the former one on destruction, so a fatal
// assertion that returns early from a test does not leave its setting behind. The old count is
// read in the initialiser list, before the body changes it.
class ThreadCount {
public:
    explicit ThreadCount(int threads) : previous_(TensorOps::computeThreads()) { TensorOps::setComputeThreads(threads); }
    ~ThreadCount() { TensorOps::setComputeThreads(previous_); }

private:
    int previous_;
};

// The flags tied and exactGelu go into the model itself, whereas type and converted affect how its
// weights are written to files.
struct Layout {
    const char* name;
    StoredType type;
    bool converted;
    bool tied;
    bool exactGelu = false;
};

class VisionLanguageReferenceTest : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override {
        model_ = TinyVisionLanguage::random(5, GetParam().tied);
        // Must be set before the files and the reference are made, since both are derived from
        // model_.
        model_.exactGelu = GetParam().exactGelu;
        test::writeFiles(dir_.path(), model_.files(GetParam().type, GetParam().converted));
        // The reference uses the weights as the stored type keeps them, so the precision lost by
        // F16 or BF16 is not counted as an error of the code under test.
        reference_ = model_.stored(GetParam().type);
    }

    TinyVisionLanguage model_, reference_;
    test::TempDir dir_;
};

// Checks image tokens, then prompt logits, then logits after each step, and finally the generated
// reply. A fault thus shows first in the part that causes it, while the last check covers the way
// the model joins the parts.
TEST_P(VisionLanguageReferenceTest, MatchesTheDoublePrecisionReference) {
    const Bitmap picture = randomPicture(3);
    const auto configuration = VisionLanguageConfiguration::read(dir_.path());
    const auto tile = referenceTile(picture, configuration.processing);
    const Matrix image = reference_.referenceImageTokens(tile);
    TransformersLoader loader;
    const auto vlm = VisionLanguageModel::load(dir_.path(), loader);
    const auto ids = vlm->promptIds(kText);
    const std::vector<std::int32_t> stops{model_.tokenId("<|endoftext|>"), model_.tokenId("<end_of_utterance>")};
    // The budget of 6 matches maxTokens in the generate call below, so both sides can end at the
    // same step.
    const Greedy expected = referenceGreedy(reference_, ids, image, 6, stops);
    ASSERT_GE(expected.safeSteps, 2u) << "the random model leaves too small a margin to compare tokens";

    // The parts one by one, on one and on several threads.
    const auto weights = VisionLanguageWeights::open(dir_.path());
    EXPECT_EQ(weights.convertedNaming(), GetParam().converted);
    const auto vision = VisionEncoder::load(configuration.vision, weights);
    const auto connector = Connector::load(configuration, weights);
    const auto decoder = TextDecoder::load(configuration.text, weights);
    for (int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // Declared inside the loop body, so the count is restored before the next round and after
        // the last.
        const ThreadCount scope(threads);
        const Tensor tokens = connector.forward(vision.forward(std::vector<float>(tile.begin(), tile.end())));
        ASSERT_EQ(tokens.rows(), model_.imageTokens());
        for (std::size_t r = 0; r < tokens.rows(); ++r)
            EXPECT_LT(relativeError({tokens.row(r), tokens.cols()}, image[r]), kTolerance) << "image token " << r;

        // The prompt in chunks of 7 rows, then each reference token by steps.
        std::vector<float> embedded(ids.size() * configuration.text.hiddenSize);
        decoder.embed(ids, embedded.data());
        // Counts the image rows already used. The rows replace the placeholders in the order these
        // appear in the prompt, so there must be no more placeholders than rows, and a row must be
        // as wide as the text model's hidden size. With the prompt checked further below, the
        // first placeholder sits at index 7.
        std::size_t next = 0;
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == model_.imageTokenId())
                std::copy_n(tokens.row(next++), tokens.cols(), embedded.begin() + static_cast<std::ptrdiff_t>(i * tokens.cols()));
        // The capacity covers the prompt and the reference tokens with one position to spare. The
        // chunk of 7 splits the prompt into several passes, whose logits must agree with a
        // reference that takes the sequence whole.
        auto session = decoder.makeSession(ids.size() + expected.tokens.size() + 1, 7);
        auto logits = decoder.run(embedded.data(), ids.size(), session);
        auto sequence = ids;
        EXPECT_LT(relativeError(logits, reference_.referenceLogits(sequence, image)), kTolerance) << "after the prompt";
        for (std::size_t step = 0; step < expected.tokens.size(); ++step) {
            // Feeds the reference's token rather than the model's own choice, so one differing
            // choice cannot spoil the later steps. The session carries the earlier positions,
            // while the reference recomputes the full sequence.
            logits = decoder.step(expected.tokens[step], session);
            sequence.push_back(expected.tokens[step]);
            EXPECT_LT(relativeError(logits, reference_.referenceLogits(sequence, image)), kTolerance) << "step " << step;
        }

        // The whole request, in the model's one prefill.
        expectSameWhereSafe(vlm->generate(picture, kText, {.maxTokens = 6}), expected);
    }
}

// The lambda turns the layout's name into the test's suffix, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, VisionLanguageReferenceTest,
                         ::testing::Values(Layout{"F32Original", StoredType::F32, false, false},
                                           Layout{"F32Converted", StoredType::F32, true, false},
                                           Layout{"F16Original", StoredType::F16, false, false},
                                           Layout{"BF16Converted", StoredType::BF16, true, false},
                                           Layout{"F32Tied", StoredType::F32, false, true},
                                           Layout{"BF16OriginalTied", StoredType::BF16, false, true},
                                           Layout{"F32ExactGelu", StoredType::F32, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Tests here share a folder and a model from a fixed seed. Calling load writes the files into that
// folder and reads them back; its tokenizer loader lives just for the call, while the returned
// model goes on being used.
class VisionLanguageModelTest : public ::testing::Test {
protected:
    std::shared_ptr<VisionLanguageModel> load(const test::RepositoryFiles& files) {
        test::writeFiles(dir_.path(), files);
        TransformersLoader loader;
        return VisionLanguageModel::load(dir_.path(), loader);
    }

    TinyVisionLanguage model_ = TinyVisionLanguage::random(5);
    test::TempDir dir_;
};

TEST_F(VisionLanguageModelTest, LaysThePromptOutAsTheChatTemplateDoes) {
    const auto vlm = load(model_.files());
    const auto ids = vlm->promptIds("hi");
    // In the tiny tokenizer single characters have their character code as id, and "er" is a
    // merged token, so "User:" becomes U, s, er and the colon.
    std::vector<std::int32_t> expected{model_.tokenId("<|im_start|>"), 'U', 's', model_.tokenId("er"), ':', model_.tokenId("<fake_token_around_image>"),
                                       model_.tokenId("<global-img>")};
    for (std::size_t i = 0; i < model_.imageTokens(); ++i) expected.push_back(model_.imageTokenId());
    for (std::int32_t id : {model_.tokenId("<fake_token_around_image>"), std::int32_t{'h'}, std::int32_t{'i'},
                            model_.tokenId("<end_of_utterance>"), std::int32_t{'\n'}, std::int32_t{'A'}})
        expected.push_back(id);
    // The beginning is compared up to the A of "Assistant:", and of the rest just the final colon.
    ASSERT_GE(ids.size(), expected.size());
    EXPECT_EQ(std::vector<std::int32_t>(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    EXPECT_EQ(ids.back(), ':');  // "Assistant:" ends the prompt
    // Marker text from the user would add placeholders for which there is no image row, so it has
    // to be refused as invalid input.
    try {
        (void)vlm->promptIds("a picture <image> inside the text");
        FAIL() << "an image marker in the text was accepted";
    } catch (const VisionLanguageError& error) {
        EXPECT_EQ(error.kind(), VisionLanguageError::Kind::InvalidInput);
    }
}

TEST_F(VisionLanguageModelTest, StopsAtTheBudgetAnEndIdOrTheEndOfUtterance) {
    auto files = model_.files();
    const auto vlm = load(files);
    const Bitmap picture = randomPicture(3);
    // The reply with budget 4 is the baseline for the checks that follow. It may be shorter than 4
    // if the model ends by itself, but must not be empty, because its first token is needed below.
    const auto free = vlm->generate(picture, kText, {.maxTokens = 4});
    ASSERT_FALSE(free.empty());
    EXPECT_LE(free.size(), 4u);
    EXPECT_TRUE(vlm->generate(picture, kText, {.maxTokens = 0}).empty());
    // A smaller budget must cut the same reply short, not change it. The minimum keeps the range
    // valid when the baseline has a single token.
    EXPECT_EQ(vlm->generate(picture, kText, {.maxTokens = 2}), std::vector<std::int32_t>(free.begin(), free.begin() + std::min<std::ptrdiff_t>(2, std::ssize(free))));

    // A request that does not fit the model's 512 positions is refused.
    try {
        (void)vlm->generate(picture, std::string(600, 'x'), {.maxTokens = 4});
        ADD_FAILURE() << "a request past the positions was accepted";
    } catch (const VisionLanguageError& error) {
        EXPECT_EQ(error.kind(), VisionLanguageError::Kind::InvalidInput) << error.what();
    }

    // The first reply token declared an end-of-sequence id: nothing is said.
    test::TempDir other;
    // The model would begin with this very token, so declaring it an end id must give an empty
    // reply: an end token is not part of the output.
    files["generation_config.json"] = nlohmann::json{{"eos_token_id", free[0]}}.dump();
    test::writeFiles(other.path(), files);
    TransformersLoader loader;
    EXPECT_TRUE(VisionLanguageModel::load(other.path(), loader)->generate(picture, kText, {.maxTokens = 4}).empty());
}

// With a zero output head all logits are 0 at every step, so the tie rule alone decides and id 0
// comes out three times.
TEST_F(VisionLanguageModelTest, EqualLogitsGoToTheLowestId) {
    model_.weights["lm_head.weight"].values.assign(model_.weights["lm_head.weight"].values.size(), 0.0f);
    const auto vlm = load(model_.files());
    EXPECT_EQ(vlm->generate(randomPicture(1), kText, {.maxTokens = 3}), (std::vector<std::int32_t>{0, 0, 0}));
}

TEST_F(VisionLanguageModelTest, RespondsToAPictureFile) {
    const auto vlm = load(model_.files());
    const Bitmap picture = randomPicture(9);
    const auto png = dir_.write("picture.png", test::encodeImage(picture, test::ImageFormat::Png));
    const GenerationParameters parameters{.maxTokens = 5};
    // Reading a PNG keeps the pixels exactly, so the reply from the file must equal the reply from
    // the bitmap.
    EXPECT_EQ(vlm->respond(png, kText, parameters), vlm->respond(picture, kText, parameters));
    // Text under a picture's name, a path that does not exist and a folder must all be reported as
    // an invalid picture.
    for (const auto& bad : {dir_.write("notes.png", "not a picture at all"), dir_.path() / "missing.png", dir_.path()}) {
        SCOPED_TRACE(bad.string());
        try {
            (void)vlm->respond(bad, kText, parameters);
            ADD_FAILURE() << "accepted";
        } catch (const VisionLanguageError& error) {
            EXPECT_EQ(error.kind(), VisionLanguageError::Kind::InvalidPicture);
        }
    }
}

// `safetensors` with its JSON header changed by `change` (the data kept).
std::string withChangedHeader(const std::string& safetensors, const std::function<void(nlohmann::json&)>& change) {
    // A safetensors file starts with the header length in 8 little-endian bytes, followed by the
    // JSON header and the data. Copying the bytes straight into an integer relies on a
    // little-endian machine.
    std::uint64_t length = 0;
    std::memcpy(&length, safetensors.data(), 8);
    auto header = nlohmann::json::parse(safetensors.substr(8, length));
    change(header);
    // Spaces after the JSON are legal and bring its length to a multiple of 8, so 61 bytes become
    // 64. The padding is part of the length written below.
    std::string text = header.dump();
    while (text.size() % 8 != 0) text += ' ';
    std::string out(8, '\0');
    const std::uint64_t newLength = text.size();
    std::memcpy(out.data(), &newLength, 8);
    // Offsets in the header count from the start of the data, so the data can follow a header of
    // another length unchanged.
    return out + text + safetensors.substr(8 + length);
}

// The lookup uses at, so a misspelt file name throws instead of silently adding an empty entry.
nlohmann::json jsonOf(const test::RepositoryFiles& files, const std::string& name) { return nlohmann::json::parse(files.at(name)); }

// Each row breaks one thing in an otherwise valid folder and states the kind of error and a word
// its message must contain, so that a user can find the cause.
TEST_F(VisionLanguageModelTest, RefusesBadModelFoldersClearly) {
    using Kind = VisionLanguageError::Kind;
    using Change = std::function<void(test::RepositoryFiles&)>;
    auto editJson = [](const char* file, std::function<void(nlohmann::json&)> edit) -> Change {
        // Captured by value, because the change runs long after editJson has returned.
        return [file, edit](test::RepositoryFiles& files) {
            auto json = jsonOf(files, file);
            edit(json);
            files[file] = json.dump();
        };
    };
    struct Row {
        const char* name;
        Change change;
        std::optional<Kind> kind;  // nullopt: the tokenizer library's error
        const char* named;         // must appear in the message
    };
    const std::vector<Row> rows{
        {"no config.json", [](auto& f) { f.erase("config.json"); }, Kind::NotFound, "config.json"},
        {"unknown model type", editJson("config.json", [](auto& j) { j["model_type"] = "llava"; }), Kind::Unsupported, "llava"},
        {"missing field", editJson("config.json", [](auto& j) { j["vision_config"].erase("patch_size"); }), Kind::Corrupt,
         "patch_size"},
        {"rotary scaling", editJson("config.json", [](auto& j) { j["text_config"]["rope_scaling"] = {{"type", "linear"}}; }),
         Kind::Unsupported, "rope_scaling"},
        {"shape disagrees with the configuration",
         editJson("config.json", [](auto& j) { j["text_config"]["intermediate_size"] = 40; }), Kind::Corrupt, "gate_proj"},
        {"image sequence length disagrees",
         editJson("processor_config.json", [](auto& j) { j["image_seq_len"] = 64; }), Kind::Corrupt, "image_seq_len"},
        {"image token id is another token",
         editJson("config.json", [this](auto& j) { j["image_token_id"] = model_.tokenId("<global-img>"); }), Kind::Corrupt,
         "image_token_id"},
        {"no processor configuration", [](auto& f) { f.erase("preprocessor_config.json"); }, Kind::NotFound,
         "preprocessor_config.json"},
        {"resize to a fixed size", editJson("preprocessor_config.json", [](auto& j) { j["size"] = {{"height", 64}, {"width", 64}}; }),
         Kind::Unsupported, "longest_edge"},
        {"no weights", [](auto& f) { f.erase("model.safetensors"); }, Kind::NotFound, "safetensors"},
        {"truncated weights", [](auto& f) { f["model.safetensors"].resize(f["model.safetensors"].size() / 2); }, Kind::Corrupt,
         "outside the file"},
        {"header offsets that lie",
         [](auto& f) {
             f["model.safetensors"] = withChangedHeader(f["model.safetensors"], [](auto& h) {
                 // The end offset grows by 4 bytes, so the entry's length no longer agrees with
                 // its shape. The template keyword is needed because h has a deduced type.
                 h["model.text_model.norm.weight"]["data_offsets"][1] = h["model.text_model.norm.weight"]["data_offsets"][1].template get<std::size_t>() + 4;
             });
         },
         Kind::Corrupt, "norm.weight"},
        {"no output head", [this](auto& f) {
             // A copy is edited, so that model_ stays whole for the rows after this one. The
             // weights go through a scratch file because the writer takes a path, and the bytes
             // are then read back unchanged.
             auto weights = model_.weights;
             weights.erase("lm_head.weight");
             test::TempDir scratch;
             test::writeSafeTensors(scratch.path() / "w.safetensors", weights);
             std::ifstream in(scratch.path() / "w.safetensors", std::ios::binary);
             f["model.safetensors"].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
         },
         Kind::NotFound, "lm_head"},
        {"template without the layout", [](auto& f) { f["chat_template.json"] = R"({"chat_template": "{{ messages }}"})"; },
         Kind::Unsupported, "<|im_start|>"},
        {"no chat template", [](auto& f) { f.erase("chat_template.json"); }, Kind::NotFound, "chat template"},
        {"tokenizer that is not JSON", [](auto& f) { f["tokenizer.json"] = "{\"model\": ["; }, std::nullopt, "tokenizer.json"},
        {"tokenizer with an unknown step",
         editJson("tokenizer.json", [](auto& j) { j["pre_tokenizer"] = {{"type", "Whitespace"}}; }), std::nullopt, "Whitespace"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Fresh files and a fresh folder per row keep one row's damage out of the next.
        auto files = model_.files();
        row.change(files);
        test::TempDir dir;
        test::writeFiles(dir.path(), files);
        TransformersLoader loader;
        try {
            (void)VisionLanguageModel::load(dir.path(), loader);
            ADD_FAILURE() << "loaded";
        } catch (const VisionLanguageError& error) {
            EXPECT_EQ(std::optional(error.kind()), row.kind) << error.what();
            EXPECT_NE(std::string(error.what()).find(row.named), std::string::npos) << error.what();
        } catch (const std::exception& error) {
            // Handlers are tried in order, so just errors other than VisionLanguageError arrive
            // here, and a row that expects a kind fails at this point.
            EXPECT_EQ(row.kind, std::nullopt) << error.what();
            EXPECT_NE(std::string(error.what()).find(row.named), std::string::npos) << error.what();
        }
    }
}

// Weights that would widen to gigabytes (a sparse file: no disk) are refused
// before a tensor is read, with the folder and the figures.
TEST_F(VisionLanguageModelTest, RefusesWeightsTooLargeForThisComputerBeforeReadingThem) {
    test::writeFiles(dir_.path(), model_.files());
    // 65536 x 65536 is 2^32 values: about 8.6 GB as F16 in the file, but 17.2 GB once widened to
    // 4-byte floats, which is the figure the message must give.
    test::writeSafeTensors(dir_.path() / "model-extra.safetensors", {{"model.text_model.extra.weight", {{65536, 65536}, {}}}},
                           StoredType::F16);
    TransformersLoader loader;
    try {
        (void)VisionLanguageModel::load(dir_.path(), loader);
        FAIL() << "loaded";
    } catch (const VisionLanguageError& error) {
        EXPECT_EQ(error.kind(), VisionLanguageError::Kind::TooLarge) << error.what();
        // Searching backwards from position 0 can match at the very start alone, so this tests
        // that the message begins with the folder and the figure.
        EXPECT_EQ(std::string(error.what()).rfind(dir_.path().string() + ": needs 17.2 GB of memory", 0), 0u) << error.what();
    }
}

TEST_F(VisionLanguageModelTest, ReadsTheConvertedNamingWithEitherDecoderPrefix) {
    const Bitmap picture = randomPicture(4);
    const auto expected = load(model_.files())->generate(picture, kText, {.maxTokens = 4});
    auto files = model_.files(StoredType::F32, true);
    files["model.safetensors"] = withChangedHeader(files["model.safetensors"], [](nlohmann::json& header) {
        nlohmann::json renamed;
        for (auto& [name, entry] : header.items()) {
            // The output head keeps its name, because the extra prefix applies to the decoder's
            // tensors.
            const bool decoder = name.rfind("language_model.", 0) == 0 && name.find("lm_head") == std::string::npos;
            // "language_model." is 15 characters long, so language_model.X becomes
            // language_model.model.X. The entry is copied with its offsets, and the data stays
            // where it is.
            renamed[decoder ? "language_model.model." + name.substr(15) : name] = entry;
        }
        header = renamed;
    });
    test::TempDir other;
    test::writeFiles(other.path(), files);
    EXPECT_TRUE(VisionLanguageWeights::open(other.path()).convertedNaming());
    TransformersLoader loader;
    // The weights are equal under both namings, so the reply must be identical to the one from the
    // original files.
    EXPECT_EQ(VisionLanguageModel::load(other.path(), loader)->generate(picture, kText, {.maxTokens = 4}), expected);
}

// Hands out a folder it was given, recording what it was asked for.
class FolderDownloader final : public ModelDownloader {
public:
    explicit FolderDownloader(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path download(const std::string& id, const std::optional<std::string>& revision,
                                   const std::vector<std::string>& patterns, bool, const ProgressHandler&) override {
        asked = id + "@" + revision.value_or("");
        // The parameter hides the member of the same name, hence this->.
        this->patterns = patterns;
        return folder_;
    }
    std::string asked;
    std::vector<std::string> patterns;

private:
    std::filesystem::path folder_;
};

// Nothing is fetched: the fake downloader returns the prepared folder, and the test checks that
// the id, the revision and the file patterns reached it.
TEST_F(VisionLanguageModelTest, LoadsThroughTheDownloaderAndTokenizerLoader) {
    test::writeFiles(dir_.path(), model_.files());
    FolderDownloader downloader(dir_.path());
    TransformersLoader loader;
    const auto vlm = VisionLanguageModelFactory::loadContainer(downloader, loader, {"org/tiny-vlm", "main"}, false, nullptr);
    EXPECT_EQ(downloader.asked, "org/tiny-vlm@main");
    // Weights, JSON configuration and a Jinja chat template must all be asked for, or a real
    // download would leave files out that loading may need.
    for (const char* pattern : {"*.safetensors", "*.json", "*.jinja"})
        EXPECT_NE(std::find(downloader.patterns.begin(), downloader.patterns.end(), pattern), downloader.patterns.end()) << pattern;
    // These values come from the files in the folder, so they show that the returned model was
    // configured from it.
    const ImageProcessing& processing = vlm->configuration().processing;
    EXPECT_EQ(processing.imageSequenceLength, model_.imageTokens());
    EXPECT_EQ(processing.longestEdge, 4 * TinyVisionLanguage::kImage);
    EXPECT_TRUE(processing.splitting);
}

}  // namespace
}  // namespace quarn
