/*
 * Checks the path from a picture and a chat template to what the model is given. Generated
 * pictures go through the preprocessor, where resizeSteps lists the sizes passed through, tileRGB
 * gives the 8-bit tile and tile gives the rescaled and normalised floats. The 8-bit values and the
 * sizes are held to fixture tables, so the picture generator here has to agree with the script
 * that made those tables. The last test covers the prompt that surrounds the picture, and the
 * errors for templates that lack a needed piece.
 */
#include "Platform/VisionLanguage/PicturePreprocessor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "Platform/VisionLanguage/PromptLayout.hpp"
#include "Platform/VisionLanguage/VisionLanguageError.hpp"
#include "fixtures/PictureTiles.hpp"

namespace quarn {
namespace {

namespace tiles = test::picture_tiles;

Bitmap filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    Bitmap bitmap(width, height);
    for (std::size_t i = 0; i < bitmap.pixelCount(); ++i) {
        bitmap.rgba[i * 4] = r, bitmap.rgba[i * 4 + 1] = g, bitmap.rgba[i * 4 + 2] = b, bitmap.rgba[i * 4 + 3] = a;
    }
    return bitmap;
}

// The fixture script's picture: a gradient with hashed noise, and with
// alpha a clear left quarter and a ramp over the rest.
Bitmap generated(const tiles::Case& row) {
    // The fixture tables hold results for exactly these pixels, so any change to the arithmetic
    // below, even to the order of its integer divisions, makes the comparison fail.
    Bitmap bitmap(row.width, row.height);
    for (int y = 0; y < row.height; ++y)
        for (int x = 0; x < row.width; ++x) {
            std::uint8_t* p = &bitmap.rgba[static_cast<std::size_t>(y) * bitmap.bytesPerRow() + static_cast<std::size_t>(x) * 4];
            for (int c = 0; c < 3; ++c) {
                // The product wraps modulo 2^32 and the shift keeps its top six bits, so the noise
                // lies in 0..63.
                const std::uint32_t noise = static_cast<std::uint32_t>(x * 73 + y * 151 + c * 29) * 2654435761u >> 26;
                // The sum can reach 159 + 79 + 40 + 63 = 341, so it is wrapped rather than
                // clamped: 341 becomes 85. The jumps this makes give the resampling filter hard
                // edges to reproduce.
                p[c] = static_cast<std::uint8_t>((x * 160 / row.width + y * 80 / row.height + c * 20 + static_cast<int>(noise)) % 256);
            }
            // The ramp ends fully opaque: in the bottom right corner x + y equals width + height -
            // 2, which gives 255.
            if (row.alpha) p[3] = static_cast<std::uint8_t>(x < row.width / 4 ? 0 : (x + y) * 255 / (row.width + row.height - 2));
        }
    return bitmap;
}

// The mean and std stay at the defaults of ImageProcessing; a test that depends on them sets its
// own.
ImageProcessing processing(std::size_t tile, std::size_t longestEdge, bool splitting) {
    ImageProcessing p;
    p.tileSize = tile, p.longestEdge = longestEdge, p.splitting = splitting, p.resampling = Resampling::Lanczos;
    return p;
}

// The expected values come from the processor's own steps replayed with its
// imaging library (fixtures/picture-tiles.py), not from this code.
TEST(PicturePreprocessorTest, MakesTheTileTheModelsProcessorMakes) {
    for (const auto& row : tiles::kCases) {
        SCOPED_TRACE(row.name);
        const auto rgb = PicturePreprocessor::tileRGB(generated(row), processing(tiles::kTile, tiles::kLongestEdge, row.splitting));
        ASSERT_EQ(rgb.size(), row.rgb.size());
        int differing = 0, worst = 0;
        for (std::size_t i = 0; i < rgb.size(); ++i) {
            // Both bytes are promoted to int before the subtraction, so a negative difference
            // doesn't wrap.
            const int difference = std::abs(rgb[i] - row.rgb[i]);
            differing += difference != 0;
            worst = std::max(worst, difference);
        }
        // One check on the count, instead of one for each value, keeps a failure to a single
        // message that also tells how far off the worst value is.
        EXPECT_EQ(differing, 0) << "values differ, by up to " << worst;
    }
}

TEST(PicturePreprocessorTest, RoundsTheEdgesAsTheProcessorDoes) {
    using Size = PicturePreprocessor::Size;
    for (const auto& row : tiles::kDefaultSizes) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        // The three steps are the fit to the longest edge, the rounding of both edges to multiples
        // of the tile, and the tile itself.
        EXPECT_EQ(PicturePreprocessor::resizeSteps({row.width, row.height}, processing(512, 2048, true)),
                  (std::vector<Size>{{row.longWidth, row.longHeight}, {row.multipleWidth, row.multipleHeight}, {512, 512}}));
    }
    // Without resizing and splitting the picture goes to the tile at once; a
    // sliver whose short edge truncates to nothing still makes a tile.
    EXPECT_EQ(PicturePreprocessor::resizeSteps({640, 480}, processing(512, 0, false)), (std::vector<Size>{{512, 512}}));
    // Scaling 100000 down to 2048 turns the short edge into 1 * 2048 / 100000, about 0.02, which
    // truncates to 0 and is raised to 1; the next step lifts it to a whole tile of 512.
    EXPECT_EQ(PicturePreprocessor::resizeSteps({100000, 1}, processing(512, 2048, true)),
              (std::vector<Size>{{2048, 1}, {2048, 512}, {512, 512}}));
    // A 4 by 4 tile of three channels has 48 values, and a flat picture keeps its colour through
    // every resize.
    EXPECT_EQ(PicturePreprocessor::tileRGB(filled(100000, 1, 9, 9, 9), processing(4, 16, true)), std::vector<std::uint8_t>(48, 9));
}

TEST(PicturePreprocessorTest, RescalesAndNormalisesPerChannel) {
    // A longest edge of 0 turns the first resize off. The tile is 2 by 2 with three channels,
    // hence the 12 values below.
    ImageProcessing p = processing(2, 0, true);
    p.mean = {0.5f, 0.25f, 0.0f};
    p.std = {0.5f, 0.25f, 1.0f};
    const auto tile = PicturePreprocessor::tile(filled(3, 5, 255, 0, 51), p);
    ASSERT_EQ(tile.size(), 12u);
    // Channels are interleaved, so each step of three is one pixel. Each value is (v / 255 - mean)
    // / std: 255 gives (1 - 0.5) / 0.5 = 1, 0 gives (0 - 0.25) / 0.25 = -1, and 51 gives 0.2.
    for (std::size_t i = 0; i < tile.size(); i += 3) {
        EXPECT_FLOAT_EQ(tile[i], 1.0f);
        EXPECT_FLOAT_EQ(tile[i + 1], -1.0f);
        EXPECT_NEAR(tile[i + 2], 0.2f, 1e-6);
    }
    // A clear picture is white, whatever colour its pixels hold.
    EXPECT_EQ(PicturePreprocessor::tileRGB(filled(3, 5, 0, 90, 0, 0), p), std::vector<std::uint8_t>(12, 255));
}

TEST(PromptLayoutTest, RefusesATemplateWithoutTheOneTurnLayout) {
    const std::string good =
        "<|im_start|>{% for message in messages %}{{message['role'] | capitalize}}{% if message['content'][0]['type'] == 'image' "
        "%}{{':'}}{% else %}{{': '}}{% endif %}{{ '<image>' }}<end_of_utterance>\n{% endfor %}{{ 'Assistant:' }}";
    // The intact template has to pass first, otherwise the refusals below could come from
    // something other than the erased piece. Its first content is the image, so "User:" is
    // followed by no space.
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
        // Erases every occurrence, searching from the start each time until none is left, as one
        // that stayed could still satisfy the parser.
        for (std::size_t at; (at = broken.find(row.missing)) != std::string::npos;) broken.erase(at, std::string(row.missing).size());
        try {
            (void)PromptLayout::fromTemplate(broken, 2);
            // Reached only when nothing was thrown; an exception of another type isn't caught here
            // and fails the test by itself.
            ADD_FAILURE() << "accepted";
        } catch (const VisionLanguageError& error) {
            EXPECT_EQ(error.kind(), VisionLanguageError::Kind::Unsupported);
            EXPECT_NE(std::string(error.what()).find(row.named), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace quarn
