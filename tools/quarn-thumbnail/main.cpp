// quarn-thumbnail: the helper process in which the application renders the
// thumbnails and preview pictures of pictures, PDF and SVG files
// (LinuxThumbnailGenerator::renderContent), under the same confinement as
// quarn-extract (ExtractionServer). The application starts it from the
// folder of its own executable and reuses it for many files; a file that
// crashes, hangs or swells a renderer ends this process only.
#include "Platform/Thumbnails/BitmapImages.hpp"
#include "Platform/Thumbnails/LinuxThumbnailGenerator.hpp"
#include "QuarnKit/Extract/ExtractionServer.hpp"

int main(int argc, char** argv) {
    const auto thumbnail = [](const std::filesystem::path& path, int side) {
        const auto image = quarn::LinuxThumbnailGenerator::renderContent(path, side);
        return image ? quarn::BitmapImages::bitmapOf(*image) : quarn::Bitmap();
    };
    return quarn::ExtractionServer::run(argc, argv, {.extract = {}, .thumbnail = thumbnail});
}
