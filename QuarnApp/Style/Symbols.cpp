/*
 * Turns a picture's name into a tinted image. paint() asks image() for a square bitmap, image()
 * gets a parsed picture from renderer(), and renderer() takes the SVG text from svg(), which
 * searches the table. Only the parsed pictures are kept between calls; the tinted bitmap is
 * rendered anew each time, as it depends on size, colour and pixel ratio. An unknown name travels
 * back up as null, then a null image, then false.
 */
#include "QuarnApp/Style/Symbols.hpp"

#include <QPaintDevice>
#include <QSvgRenderer>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace quarn::Symbols {

namespace {

// Every picture is a 24 × 24 SVG: outlines are round-capped strokes 2 wide,
// solid shapes are filled, holes are cut with the even-odd rule.
#define QUARN_SYMBOL_OPEN "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' width='24' height='24'>"
// The body must be a string literal, because the pieces are joined by literal concatenation at
// compile time. A stroke-width set on an element inside the body overrides the group's 2, as the
// checkmark's 2.8 does.
#define QUARN_STROKED(body)                                                                                 \
    QUARN_SYMBOL_OPEN "<g fill='none' stroke='#000' stroke-width='2' stroke-linecap='round' "               \
                      "stroke-linejoin='round'>" body "</g></svg>"
// The even-odd rule works within one path element, so a hole must be a subpath of the same d
// attribute as the shape it cuts. A separate path paints over what is there: in
// character.book.closed.fill the small second path fills part of the cut-out letter again.
#define QUARN_FILLED(body) QUARN_SYMBOL_OPEN "<g fill='#000' stroke='none' fill-rule='evenodd'>" body "</g></svg>"

// Both members point at string literals, which live as long as the program, so svg() can hand out
// the pointer without any question of ownership.
struct Picture {
    std::string_view name;
    const char* svg;
};

// The table, in alphabetical order.
constexpr std::array kPictures{
    Picture{"arrow.clockwise", QUARN_STROKED("<path d='M20 12a8 8 0 1 1-2.34-5.66'/><path d='M18.6 2.6v4.1h-4.1'/>")},
    Picture{"arrow.down.circle", QUARN_STROKED("<circle cx='12' cy='12' r='9.5'/>"
                                               "<path d='M12 7v9.5M8 12.8l4 4 4-4'/>")},
    Picture{"battery.75", QUARN_SYMBOL_OPEN "<rect x='1.5' y='7' width='18' height='10' rx='2.5' fill='none' "
                                            "stroke='#000' stroke-width='1.6'/><rect x='3.5' y='9' width='10.5' "
                                            "height='6' rx='1' fill='#000'/><path d='M21.3 10.3v3.4' stroke='#000' "
                                            "stroke-width='1.8' stroke-linecap='round'/></svg>"},
    Picture{"character.book.closed.fill",
            QUARN_FILLED("<path d='M7 2h12v16H7a2 2 0 0 0-2 2V4a2 2 0 0 1 2-2Z"
                         "M12 4.8l3.2 7.7h-1.6l-0.7-1.7h-1.8l-0.7 1.7H8.8Z'/>"
                         "<path d='M12 7.6l0.6 1.7h-1.2Z'/><path d='M7 19.3h12V22H7a1.35 1.35 0 0 1 0-2.7Z'/>")},
    Picture{"checkmark", QUARN_STROKED("<path d='M5 12.5l4.5 4.5L19 7.5' stroke-width='2.8'/>")},
    Picture{"checkmark.circle.fill",
            QUARN_FILLED("<path d='M22 12A10 10 0 1 1 2 12A10 10 0 1 1 22 12Z"
                         "M6.3 12.9L7.9 11.3 10.4 13.8 16 7.6 17.7 9.1 10.4 17Z'/>")},
    Picture{"clock", QUARN_STROKED("<circle cx='12' cy='12' r='9.5'/><path d='M12 6.8V12l3.6 2.2'/>")},
    Picture{"doc.fill", QUARN_FILLED("<path d='M6.5 2H14l5 5v13.5a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 5 20.5v-17"
                                     "A1.5 1.5 0 0 1 6.5 2ZM14.4 3.4v3.2h3.2Z'/>")},
    Picture{"doc.text.fill",
            QUARN_FILLED("<path d='M6.5 2H14l5 5v13.5a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 5 20.5v-17"
                         "A1.5 1.5 0 0 1 6.5 2ZM14.4 3.4v3.2h3.2ZM8 11h8v1.5H8ZM8 14.2h8v1.5H8ZM8 17.4h5.5v1.5H8Z'/>")},
    Picture{"doc.text.magnifyingglass",
            QUARN_STROKED("<path d='M12.5 21H6.5A1.5 1.5 0 0 1 5 19.5v-16A1.5 1.5 0 0 1 6.5 2H14l5 5v3.5'/>"
                          "<path d='M14 2v5h5M8.5 8.5h3M8.5 12h4'/><circle cx='16' cy='16.2' r='3'/>"
                          "<path d='M18.2 18.4l2.8 2.8'/>")},
    Picture{"exclamationmark.circle", QUARN_STROKED("<circle cx='12' cy='12' r='9.5'/><path d='M12 7v6.3'/>"
                                                    "<circle cx='12' cy='16.8' r='0.4' stroke-width='1.6'/>")},
    Picture{"exclamationmark.triangle", QUARN_STROKED("<path d='M12 3.2L21.6 19.8H2.4Z'/><path d='M12 9.2v4.8'/>"
                                                      "<circle cx='12' cy='16.9' r='0.3' stroke-width='1.6'/>")},
    Picture{"exclamationmark.triangle.fill",
            QUARN_FILLED("<path d='M10.7 2.9a1.5 1.5 0 0 1 2.6 0l9.4 16.4a1.5 1.5 0 0 1-1.3 2.2H2.6"
                         "a1.5 1.5 0 0 1-1.3-2.2Z"
                         "M11 8.5h2l-0.3 6.7h-1.4Z"
                         "M13.2 17.8A1.2 1.2 0 1 1 10.8 17.8A1.2 1.2 0 1 1 13.2 17.8Z'/>")},
    Picture{"externaldrive.badge.person.crop",
            QUARN_STROKED("<rect x='1.5' y='10.5' width='13' height='8' rx='2'/><path d='M4.5 14.5h0.1'/>"
                          "<circle cx='18.5' cy='7.5' r='2.4'/><path d='M14.6 15a3.9 3.9 0 0 1 7.8 0'/>")},
    Picture{"eye.fill", QUARN_FILLED("<path d='M12 5C6.5 5 2.6 9.4 1.5 12c1.1 2.6 5 7 10.5 7s9.4-4.4 10.5-7"
                                     "C21.4 9.4 17.5 5 12 5ZM16.2 12A4.2 4.2 0 1 1 7.8 12A4.2 4.2 0 1 1 16.2 12Z"
                                     "M14 12A2 2 0 1 1 10 12A2 2 0 1 1 14 12Z'/>")},
    Picture{"folder", QUARN_STROKED("<path d='M3 6.5A1.5 1.5 0 0 1 4.5 5h4.8l2 2.2h8.2A1.5 1.5 0 0 1 21 8.7v9.8"
                                    "a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5ZM3 10h18'/>")},
    Picture{"gearshape",
            QUARN_FILLED("<path d='M19.3 9L19.8 10.8 22.4 10.9 22.4 13.1 19.8 13.2 19.3 15 18.4 16.6 20.1 18.6 "
                         "18.6 20.1 16.6 18.4 15 19.3 13.2 19.8 13.1 22.4 10.9 22.4 10.8 19.8 9 19.3 7.4 18.4 "
                         "5.4 20.1 3.9 18.6 5.6 16.6 4.7 15 4.2 13.2 1.6 13.1 1.6 10.9 4.2 10.8 4.7 9 5.6 7.4 "
                         "3.9 5.4 5.4 3.9 7.4 5.6 9 4.7 10.8 4.2 10.9 1.6 13.1 1.6 13.2 4.2 15 4.7 16.6 5.6 "
                         "18.6 3.9 20.1 5.4 18.4 7.4Z"
                         "M15.4 12A3.4 3.4 0 1 1 8.6 12A3.4 3.4 0 1 1 15.4 12Z'/>")},
    Picture{"globe", QUARN_STROKED("<circle cx='12' cy='12' r='9.5'/><path d='M2.5 12h19M4 7h16M4 17h16'/>"
                                   "<path d='M12 2.5c-3.4 3-3.4 16 0 19M12 2.5c3.4 3 3.4 16 0 19'/>")},
    Picture{"hand.raised",
            QUARN_STROKED("<path d='M8 13V5.5a1.5 1.5 0 0 1 3 0V11M11 10.5V4a1.5 1.5 0 0 1 3 0v7M14 10.5V5"
                          "a1.5 1.5 0 0 1 3 0v7M17 11.5V8a1.5 1.5 0 0 1 3 0v7c0 4-2.8 6.5-6.5 6.5h-1"
                          "c-2.5 0-4-1-5.4-3L4.3 14.6a1.6 1.6 0 0 1 2.5-2L8 14'/>")},
    Picture{"lock.laptopcomputer",
            QUARN_STROKED("<path d='M4 15.5V6.5A1.5 1.5 0 0 1 5.5 5h13A1.5 1.5 0 0 1 20 6.5v9M1.8 19h20.4'/>"
                          "<rect x='9.6' y='10.4' width='4.8' height='3.6' rx='0.6' fill='#000' stroke-width='1'/>"
                          "<path d='M10.6 10.4V9.3a1.4 1.4 0 0 1 2.8 0v1.1' stroke-width='1.4'/>")},
    Picture{"lock.shield", QUARN_STROKED("<path d='M12 2.5l8 3v6c0 5-3.5 8.5-8 10-4.5-1.5-8-5-8-10v-6Z'/>"
                                         "<rect x='9' y='11' width='6' height='4.8' rx='0.8' fill='#000' "
                                         "stroke-width='1'/><path d='M10.3 11V9.6a1.7 1.7 0 0 1 3.4 0V11' "
                                         "stroke-width='1.5'/>")},
    Picture{"magnifyingglass", QUARN_STROKED("<circle cx='10' cy='10' r='6.5'/><path d='M15 15l5.5 5.5'/>")},
    Picture{"menubar.rectangle", QUARN_STROKED("<rect x='2.5' y='4.5' width='19' height='15' rx='2.5'/>"
                                               "<path d='M2.5 9h19'/>")},
    Picture{"photo", QUARN_STROKED("<rect x='2.5' y='4.5' width='19' height='15' rx='2.5'/>"
                                   "<path d='M2.5 16.5l5.5-5.5 4 4 3-3 6.5 6.5'/><circle cx='16' cy='9' r='1.7'/>")},
    Picture{"photo.fill", QUARN_FILLED("<path d='M4.5 4h15A2.5 2.5 0 0 1 22 6.5v11a2.5 2.5 0 0 1-2.5 2.5h-15"
                                       "A2.5 2.5 0 0 1 2 17.5v-11A2.5 2.5 0 0 1 4.5 4Z"
                                       "M17.7 9A1.7 1.7 0 1 1 14.3 9A1.7 1.7 0 1 1 17.7 9Z"
                                       "M4 17.5l5-5.5 4 4 3-3 4 4.5Z'/>")},
    Picture{"photo.on.rectangle",
            QUARN_SYMBOL_OPEN "<path d='M6 3.5h13.5A2 2 0 0 1 21.5 5.5V15' fill='none' stroke='#000' "
                              "stroke-width='1.8' stroke-linecap='round'/><path fill='#000' fill-rule='evenodd' "
                              "d='M4 7h12.5A2 2 0 0 1 18.5 9v10a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V9A2 2 0 0 1 4 7Z"
                              "M3.6 18.6L7 15l3 3 2.4-2.4 4.5 4.3v-1Z'/></svg>"},
    Picture{"plus", QUARN_STROKED("<path d='M12 4.5v15M4.5 12h15' stroke-width='2.2'/>")},
    Picture{"tablecells.fill",
            QUARN_FILLED("<path d='M4.5 3h15A2.5 2.5 0 0 1 22 5.5V8H2V5.5A2.5 2.5 0 0 1 4.5 3Z'/>"
                         "<path d='M2 9.3h6.2v4.9H2ZM9.6 9.3h4.8v4.9H9.6ZM15.8 9.3H22v4.9h-6.2Z'/>"
                         "<path d='M2 15.5h6.2V21H4.5A2.5 2.5 0 0 1 2 18.5ZM9.6 15.5h4.8V21H9.6Z"
                         "M15.8 15.5H22v3a2.5 2.5 0 0 1-2.5 2.5h-3.7Z'/>")},
    Picture{"text.viewfinder", QUARN_STROKED("<path d='M3 8V5a2 2 0 0 1 2-2h3M16 3h3a2 2 0 0 1 2 2v3"
                                             "M21 16v3a2 2 0 0 1-2 2h-3M8 21H5a2 2 0 0 1-2-2v-3'/>"
                                             "<path d='M8 9h8M8 12h8M8 15h5'/>")},
    Picture{"tray", QUARN_STROKED("<path d='M3 13l2.5-7.5h13L21 13v5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18Z"
                                  "M3 13h5l1.2 2.2h5.6L16 13h5'/>")},
    Picture{"wand.and.sparkles",
            QUARN_SYMBOL_OPEN "<path d='M4 20L14.5 9.5' fill='none' stroke='#000' stroke-width='2.4' "
                              "stroke-linecap='round'/><g fill='#000'>"
                              "<path d='M17.5 2Q18 4.5 20.5 5Q18 5.5 17.5 8Q17 5.5 14.5 5Q17 4.5 17.5 2Z'/>"
                              "<path d='M8.5 2.5Q8.8 4 10.3 4.3Q8.8 4.6 8.5 6.1Q8.2 4.6 6.7 4.3Q8.2 4 8.5 2.5Z'/>"
                              "<path d='M19.5 11.5Q19.8 13 21.3 13.3Q19.8 13.6 19.5 15.1Q19.2 13.6 17.7 13.3"
                              "Q19.2 13 19.5 11.5Z'/></g></svg>"},
    Picture{"wifi", QUARN_STROKED("<path d='M2.8 9.8A13 13 0 0 1 21.2 9.8M5.6 12.6A9 9 0 0 1 18.4 12.6"
                                  "M8.5 15.5A5 5 0 0 1 15.5 15.5'/><circle cx='12' cy='19' r='0.5' "
                                  "stroke-width='1.8'/>")},
    Picture{"wifi.slash", QUARN_STROKED("<path d='M2.8 9.8A13 13 0 0 1 21.2 9.8M5.6 12.6A9 9 0 0 1 18.4 12.6"
                                        "M8.5 15.5A5 5 0 0 1 15.5 15.5M4 3l16 18'/>"
                                        "<circle cx='12' cy='19' r='0.5' stroke-width='1.8'/>")},
    Picture{"xmark", QUARN_STROKED("<path d='M6 6l12 12M18 6L6 18' stroke-width='2.6'/>")},
};

#undef QUARN_FILLED
#undef QUARN_STROKED
#undef QUARN_SYMBOL_OPEN

// The parsed picture of `name`, made on first use; null for an unknown name.
QSvgRenderer* renderer(std::string_view name) {
    // The key is an owned string because the caller's view may not outlive the call. std::less<>
    // lets find() compare a string_view directly, without building a string for each lookup.
    // Entries are never removed, so returned pointers stay valid while the map lives.
    static std::map<std::string, std::unique_ptr<QSvgRenderer>, std::less<>> parsed;
    if (auto found = parsed.find(name); found != parsed.end()) return found->second.get();
    const char* text = svg(name);
    // Unknown names are not stored, so they leave the map unchanged and search the table again on
    // each call.
    if (!text) return nullptr;
    auto made = std::make_unique<QSvgRenderer>(QByteArray(text));
    // The map keeps ownership and the caller gets a borrowed pointer that it must not delete.
    return parsed.emplace(std::string(name), std::move(made)).first->second.get();
}

}  // namespace

// A linear search that compares whole names, so "photo" does not match "photo.fill". It does not
// rely on the table's order; if a name appeared twice, the earlier row would win.
const char* svg(std::string_view name) {
    for (const Picture& picture : kPictures) {
        if (picture.name == name) return picture.svg;
    }
    return nullptr;
}

// Looks only at the table, so asking does not parse or cache the picture.
bool contains(std::string_view name) { return svg(name) != nullptr; }

// Renders in two steps on a transparent square: first the black artwork, for its coverage, then
// the colour through that coverage.
QImage image(std::string_view name, qreal side, const QColor& colour, qreal devicePixelRatio) {
    QSvgRenderer* picture = renderer(name);
    // Tests the size in device pixels: side 0.4 at ratio 2 is 0.8 and gives a null image, while
    // 0.5 at ratio 2 is exactly 1 and still draws.
    if (!picture || side * devicePixelRatio < 1) return {};
    // Rounding up avoids losing a fraction of a pixel: side 13 at ratio 1.25 is 16.25, so the
    // image is 17 pixels wide and slightly larger than asked in logical units.
    const int pixels = static_cast<int>(std::ceil(side * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, and the tint below depends on uncovered ones having
    // zero alpha.
    image.fill(Qt::transparent);
    {
        // The inner scope ends painting before the image's pixel ratio is changed and the image is
        // returned.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The image's ratio is still 1 here, so the painter's units are device pixels and the 24
        // by 24 artwork is scaled to fill the whole square.
        picture->render(&painter, QRectF(0, 0, pixels, pixels));
        // Keep the coverage, take the colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // SourceIn multiplies the colour by the alpha already present: a half-covered edge pixel
        // with a colour of alpha 0.6 ends at 0.3, and clear pixels stay clear.
        painter.fillRect(image.rect(), colour);
    }
    // Set only after painting. Set earlier, it would make the painter's units logical, and a
    // square of that many units would run past the image at ratios above 1.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

// Fits the picture to the shorter side and centres it, so a rect that is not square leaves bare
// margins instead of stretching the artwork.
bool paint(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& colour) {
    const qreal side = std::min(rect.width(), rect.height());
    // Falls back to 1 when the painter has no device. Only the device's ratio counts: a scale in
    // the painter's transform does not add pixels to the image, it stretches them.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage tinted = image(name, side, colour, ratio);
    // Also taken when the shorter side is below one device pixel, so false does not always mean an
    // unknown name.
    if (tinted.isNull()) return false;
    // For a rect of 30 by 20 at the origin, the side is 20 and the square starts at x 5, y 0.
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    // Drawing into an explicit target brings an image that was rounded up back to the exact side,
    // such as 17 pixels into 13 logical units at ratio 1.25.
    painter.drawImage(square, tinted);
    return true;
}

}  // namespace quarn::Symbols
