#include "Platform/VisionLanguage/PicturePreprocessor.hpp"

#include <gtest/gtest.h>

#include "Platform/VisionLanguage/PromptLayout.hpp"
#include "Platform/VisionLanguage/VisionLanguageError.hpp"

namespace quarn {
namespace {

Bitmap filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    Bitmap bitmap(width, height);
    for (std::size_t i = 0; i < bitmap.pixelCount(); ++i) {
        bitmap.rgba[i * 4] = r, bitmap.rgba[i * 4 + 1] = g, bitmap.rgba[i * 4 + 2] = b, bitmap.rgba[i * 4 + 3] = a;
    }
    return bitmap;
}

TEST(PicturePreprocessorTest, EveryFilterKeepsAFlatPictureFlat) {
    for (auto resampling : {Resampling::Nearest, Resampling::Lanczos, Resampling::Bilinear, Resampling::Bicubic, Resampling::Box,
                            Resampling::Hamming})
        for (auto [w, h] : {std::pair{37, 23}, std::pair{5, 9}, std::pair{16, 16}}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(resampling)) + " from " + std::to_string(w) + "x" + std::to_string(h));
            const auto rgb = PicturePreprocessor::resizeRGB(filled(w, h, 200, 17, 90), 16, 16, resampling);
            ASSERT_EQ(rgb.size(), 16u * 16u * 3u);
            for (std::size_t i = 0; i < rgb.size(); i += 3) {
                EXPECT_EQ(rgb[i], 200);
                EXPECT_EQ(rgb[i + 1], 17);
                EXPECT_EQ(rgb[i + 2], 90);
            }
        }
}

TEST(PicturePreprocessorTest, ShrinkingAveragesAndAlphaGoesOverWhite) {
    // Columns alternate white and black. Halving the width with the box
    // filter averages each pair. Bilinear's support doubles with the
    // reduction: inside, it weighs 1/4, 3/4, 3/4, 1/4 (an even mix); at the
    // edges the missing taps drop out and the weights are normalised again.
    Bitmap stripes = filled(8, 1, 0, 0, 0);
    for (std::size_t i = 0; i < stripes.pixelCount(); i += 2) stripes.rgba[i * 4] = stripes.rgba[i * 4 + 1] = stripes.rgba[i * 4 + 2] = 255;
    const auto box = PicturePreprocessor::resizeRGB(stripes, 4, 1, Resampling::Box);
    EXPECT_EQ(box, std::vector<std::uint8_t>(12, 128));
    const auto bilinear = PicturePreprocessor::resizeRGB(stripes, 4, 1, Resampling::Bilinear);
    const std::vector<std::uint8_t> columns{146, 128, 128, 109};  // 255 * 1/1.75, an even mix, 255 * 0.75/1.75
    for (std::size_t x = 0; x < 4; ++x) EXPECT_EQ(bilinear[x * 3], columns[x]) << "column " << x;
    const auto clear = PicturePreprocessor::resizeRGB(filled(2, 2, 0, 0, 0, 0), 2, 2, Resampling::Lanczos);
    EXPECT_EQ(clear, std::vector<std::uint8_t>(12, 255));
    const auto half = PicturePreprocessor::resizeRGB(filled(1, 1, 0, 0, 0, 128), 1, 1, Resampling::Lanczos);
    EXPECT_EQ(half, (std::vector<std::uint8_t>{127, 127, 127}));
}

TEST(PicturePreprocessorTest, RescalesAndNormalisesPerChannel) {
    ImageProcessing processing;
    processing.tileSize = 2;
    processing.mean = {0.5f, 0.25f, 0.0f};
    processing.std = {0.5f, 0.25f, 1.0f};
    const auto tile = PicturePreprocessor::tile(filled(3, 5, 255, 0, 51), processing);
    ASSERT_EQ(tile.size(), 12u);
    for (std::size_t i = 0; i < tile.size(); i += 3) {
        EXPECT_FLOAT_EQ(tile[i], 1.0f);
        EXPECT_FLOAT_EQ(tile[i + 1], -1.0f);
        EXPECT_NEAR(tile[i + 2], 0.2f, 1e-6);
    }
}

TEST(PromptLayoutTest, RefusesATemplateWithoutTheOneTurnLayout) {
    const std::string good =
        "<|im_start|>{% for message in messages %}{{message['role'] | capitalize}}{% if message['content'][0]['type'] == 'image' "
        "%}{{':'}}{% else %}{{': '}}{% endif %}{{ '<image>' }}<end_of_utterance>\n{% endfor %}{{ 'Assistant:' }}";
    EXPECT_EQ(PromptLayout::fromTemplate(good, 2).prompt("Hi"),
              "<|im_start|>User:<fake_token_around_image><global-img><image><image><fake_token_around_image>Hi"
              "<end_of_utterance>\nAssistant:");
    struct Row {
        const char* missing;
        const char* named;
    };
    for (const Row row : {Row{"<|im_start|>", "<|im_start|>"}, Row{"capitalize", "capitalised"}, Row{"<image>", "<image>"},
                          Row{"Assistant:", "Assistant:"}, Row{"<end_of_utterance>", "<end_of_utterance>"}}) {
        SCOPED_TRACE(row.missing);
        std::string broken = good;
        for (std::size_t at; (at = broken.find(row.missing)) != std::string::npos;) broken.erase(at, std::string(row.missing).size());
        try {
            (void)PromptLayout::fromTemplate(broken, 2);
            ADD_FAILURE() << "accepted";
        } catch (const VisionLanguageError& error) {
            EXPECT_EQ(error.kind(), VisionLanguageError::Kind::Unsupported);
            EXPECT_NE(std::string(error.what()).find(row.named), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace quarn
