#pragma once
// The painter: the inverse of the decoder, for tests, benchmarks and tools (the replay tool, the
// simulated game window, demos). It turns Fields into the 224-byte payload, paints a payload as
// the add-on would into a BGRA frame, and writes PXCF recordings.
//
//   Fields f;  f.level = 60;  f.zone = "Elwynn Forest";
//   painter::Image image = painter::Image::blank(1280, 160, painter::Background::scene);
//   painter::paint(image, painter::encode(f), {.player = 1.0, .target = 0.0}, {.pitch = 2.5});
//   glimmerlink::Tracker().feed(image.frame());
//   painter::writePxcf("frames.pxcf", {image.frame()});
//
// Coordinates are continuous: pixel x covers [x, x + 1). A cell whose edges fall inside a pixel
// blends into it by area, as a game drawn at a non-integer UI scale does.

#include "GlimmerlinkKit/decoding/frame.h"
#include "GlimmerlinkKit/decoding/payload.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <span>
#include <vector>

namespace glimmerlink::painter {

// Version 1, the fields big-endian at their offsets, each string cut to its slot on a UTF-8
// character boundary, reserved bytes zero, and the checksum.
Payload encode(const Fields& fields);

// Writes bytes 222 and 223 (the checksum) for the bytes before them; for tests that alter a
// payload and want it accepted again.
void seal(Payload& payload);

// What lies under and around the grid.
enum class Background {
    flat,     // one grey (green 60)
    scene,    // smooth gradients and random blocks of every brightness, like game scenery
    noise,    // every byte random
    stripes,  // one-pixel vertical stripes, dark and bright: the most runs a row can have
};

// An owned BGRA frame. Rows may be padded past their pixels (bytesPerRow > 4 × width).
struct Image {
    int64_t width = 0;
    int64_t height = 0;
    int64_t bytesPerRow = 0;
    std::vector<uint8_t> pixels;

    static Image blank(int64_t width, int64_t height, Background background = Background::flat,
                       uint32_t seed = 1, int64_t rowPadding = 0);

    // A view of the pixels; valid while the image lives and is not resized.
    Frame frame() const;
    uint8_t green(int64_t x, int64_t y) const { return pixels[size_t(y * bytesPerRow + 4 * x + 1)]; }
};

// How the add-on's grid is drawn.
struct Style {
    double originX = 8;  // left edge of column 0, in pixels (fractions allowed)
    double originY = 8;  // top edge of row 0
    double pitch = 4;    // cell size in pixels; the decoder needs 1.5 or more
    double pitchY = 0;   // cell height when it differs from the width; 0: square cells
    double margin = 1;   // width of the dark frame drawn around the grid, in cells
    // Calibration: level k is painted with green low + (high − low) × (k / 15)^gamma. Level 0
    // is the dark of timing cells and margins, level 15 the bright.
    double low = 0;
    double high = 255;
    double gamma = 1;
    int blur = 0;        // radius of a box blur over the whole image afterwards, in pixels
    double noise = 0;    // amplitude of uniform noise (−noise … +noise) added afterwards to every byte
    uint32_t seed = 1;   // for the noise

    // One past the right and bottom edges of the margin: the smallest frame holding it all.
    double right() const { return originX + (Grid::cols + margin) * pitch; }
    double bottom() const { return originY + (Grid::rows + margin) * rowPitch(); }
    double rowPitch() const { return pitchY > 0 ? pitchY : pitch; }
};

// Paints the grid carrying `payload` and the two bars (fractions 0 … 1) into the image, then
// applies the style's blur and noise to the whole image. Parts outside the image are clipped.
void paint(Image& image, const Payload& payload, Bars bars, const Style& style);

// A PXCF record: the 16-byte header, then the frame's rows as they are (padding included).
QByteArray pxcfRecord(const Frame& frame);

// Writes the records back to back; false when the file cannot be written.
bool writePxcf(const QString& path, std::span<const Frame> frames);

} // namespace glimmerlink::painter
