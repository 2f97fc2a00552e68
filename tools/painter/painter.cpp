/*
 * Packs a set of fields into a fixed byte Payload sealed by a checksum, then paints that payload
 * as a grid of grey cell levels onto a synthetic 4-byte-per-pixel image. Canvas turns the grid
 * into horizontal bands with per-column area coverage, so that cell edges at fractional pixel
 * positions blend into the pixels they partly cover. paint draws those bands over a background
 * from Image::blank, then optionally blurs the image and adds seeded noise. Frames that view the
 * images can be written one after another to a file as PXCF records.
 */
#include "tools/painter/painter.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <random>

namespace glimmerlink::painter {

namespace {

// Writes the low `size` bytes of `value` with the most significant byte first and moves the cursor
// past them. Size 2 with 0x1234 writes 0x12 then 0x34, and any higher bits are dropped.
void putUnsigned(Payload& p, size_t& cursor, size_t size, int64_t value)
{
    for (size_t i = 0; i < size; ++i)
        p[cursor + i] = uint8_t(uint64_t(value) >> (8 * (size - 1 - i)));
    cursor += size;
}

// Cut on a character boundary so that a long name still decodes cleanly.
void putString(Payload& p, size_t slot, size_t capacity, const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    if (size_t(utf8.size()) > capacity) {
        qsizetype cut = qsizetype(capacity);
        // Steps back while the byte at the cut is a UTF-8 continuation byte (10xxxxxx). If a
        // two-byte character fills bytes 39 and 40 and the capacity is 40, the cut moves to 39 and
        // the whole character is left out.
        while (cut > 0 && (uint8_t(utf8[cut]) & 0xC0) == 0x80)
            --cut;
        utf8.truncate(cut);
    }
    // A length byte comes first and the text follows at slot + 1, so each slot takes capacity + 1
    // bytes.
    p[slot] = uint8_t(utf8.size());
    std::copy(utf8.begin(), utf8.end(), p.begin() + slot + 1);
}

// A stretch [from, to) of a band with one green value.
struct Piece {
    // Positions are in pixel x coordinates and may be fractional. The value is the grey level the
    // stretch adds.
    double from, to, value;
};

// The grid drawn as horizontal bands (the top margin, 11 rows, the bottom margin), each with
// the area-weighted sum of its pieces per pixel column and how much of the column it covers.
class Canvas {
public:
    Canvas(const Payload& payload, Bars bars, const Style& style, int64_t width)
        : m_style(style), m_width(width)
    {
        const double p = style.pitch;
        const double py = style.rowPitch();
        const double left = style.originX - style.margin * p;
        const double right = style.right();
        auto addBand = [&](double top, double bottom, const std::vector<Piece>& pieces) {
            // Each band has one sum entry and one cover entry per image column, so a piece can
            // only add to columns 0 to width - 1.
            Band band{top, bottom, std::vector<double>(size_t(width)), std::vector<double>(size_t(width))};
            for (const Piece& piece : pieces)
                spread(band, piece);
            m_bands.push_back(std::move(band));
        };
        auto cellX = [&](int c) { return style.originX + c * p; };

        // The dark piece spans the full grid width, margins included, and is used for both the top
        // and bottom margin bands.
        const std::vector<Piece> dark{{left, right, level(0)}};
        addBand(style.originY - style.margin * py, style.originY, dark);
        for (int r = 0; r < Grid::rows; ++r) {
            std::vector<Piece> pieces{{left, cellX(0), level(0)}, {cellX(Grid::cols), right, level(0)}};
            // Column 0 alternates between 15 and 0 from row to row, starting with 15 on row 0.
            pieces.push_back({cellX(0), cellX(1), level(r % 2 == 0 ? 15 : 0)});
            if (r == 9 || r == 10) {
                const double fraction = std::clamp(r == 9 ? bars.player : bars.target, 0.0, 1.0);
                // The lit part runs from the left edge of column 1 across `fraction` of the
                // remaining columns. With a fraction of 0.5, half of that span is at level 15 and
                // the rest at level 0.
                const double lit = cellX(1) + fraction * (Grid::cols - 1) * p;
                pieces.push_back({cellX(1), lit, level(15)});
                pieces.push_back({lit, cellX(Grid::cols), level(0)});
            } else {
                for (int c = 1; c < Grid::cols; ++c)
                    pieces.push_back({cellX(c), cellX(c + 1), level(cellLevel(payload, r, c))});
            }
            addBand(style.originY + r * py, style.originY + (r + 1) * py, pieces);
        }
        // Bands are added from top to bottom, and draw relies on that order when it takes the
        // first band's top and the last band's bottom.
        addBand(style.bottom() - style.margin * py, style.bottom(), dark);
    }

    // Draws over the background: what the bands leave uncovered keeps its old value.
    void draw(Image& image) const
    {
        // Only rows between the first band's top and the last band's bottom are visited, clipped
        // to the image.
        const int64_t top = std::max<int64_t>(0, int64_t(std::floor(m_bands.front().top)));
        const int64_t bottom = std::min<int64_t>(image.height, int64_t(std::ceil(m_bands.back().bottom)));
        for (int64_t y = top; y < bottom; ++y) {
            uint8_t* row = image.pixels.data() + y * image.bytesPerRow;
            for (int64_t x = 0; x < m_width; ++x) {
                double sum = 0, covered = 0;
                for (const Band& band : m_bands) {
                    // Each band counts in proportion to how much of pixel row [y, y+1) it covers
                    // vertically, so a row on a band border mixes both bands.
                    const double w = overlap(band.top, band.bottom, double(y));
                    if (w > 0) {
                        sum += w * band.sum[size_t(x)];
                        covered += w * band.cover[size_t(x)];
                    }
                }
                if (covered <= 0)
                    continue;
                for (int channel = 0; channel < 3; ++channel) {
                    uint8_t& byte = row[4 * x + channel];
                    // Mixes the new value with the old one by coverage. A pixel half covered (0.5)
                    // by a level of 200 over a value of 60 becomes 100 + 30 = 130.
                    byte = toByte(sum + (1 - covered) * byte);
                }
                // Alpha is set to 255 only on pixels the grid covers; uncovered pixels keep all
                // four bytes.
                row[4 * x + 3] = 255;
            }
        }
    }

private:
    struct Band {
        double top, bottom;
        std::vector<double> sum, cover;
    };

    static double overlap(double from, double to, double pixel)
    {
        // Gives the length of [from, to) that lies inside [pixel, pixel + 1). From 2.25 to 3.5 at
        // pixel 2, that is 3 - 2.25 = 0.75.
        return std::max(0.0, std::min(to, pixel + 1) - std::max(from, pixel));
    }

    void spread(Band& band, const Piece& piece) const
    {
        // Skips empty or inverted pieces, and also NaN ones, since every comparison with NaN is
        // false.
        if (!(piece.to > piece.from))
            return;
        const int64_t first = std::max<int64_t>(0, int64_t(std::floor(piece.from)));
        const int64_t last = std::min<int64_t>(m_width, int64_t(std::ceil(piece.to)));
        for (int64_t x = first; x < last; ++x) {
            const double w = overlap(piece.from, piece.to, double(x));
            band.sum[size_t(x)] += w * piece.value;
            band.cover[size_t(x)] += w;
        }
    }

    double level(int k) const
    {
        // Maps k from 0 to 15 onto the range from low to high along a gamma curve: 0 gives low and
        // 15 gives high. With a gamma of 1, k = 5 gives low plus a third of the range.
        return m_style.low + (m_style.high - m_style.low) * std::pow(k / 15.0, m_style.gamma);
    }

    // Row 0 is the timing row, row 1 the ramp, rows 2 to 8 the payload, high nibble first.
    static int cellLevel(const Payload& payload, int r, int c)
    {
        if (r == 0)
            return c % 2 == 0 ? 15 : 0;
        if (r == 1)
            return (c - 1) % 16;
        // Payload cells are numbered row by row across columns 1 onward. On row 2, column 1 is the
        // high nibble of byte 0 and column 2 its low nibble.
        const int cell = (r - 2) * (Grid::cols - 1) + (c - 1);
        const uint8_t byte = payload[size_t(cell / 2)];
        return cell % 2 == 0 ? byte >> 4 : byte & 0x0F;
    }

    // Rounds to the nearest integer and clamps to 0–255, so coverage sums slightly past the range
    // do not wrap.
    static uint8_t toByte(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

    const Style& m_style;
    int64_t m_width;
    std::vector<Band> m_bands;
};

// A box blur of the colour channels, rows then columns.
void boxBlur(Image& image, int radius)
{
    std::vector<double> line;
    auto pass = [&](int64_t lines, int64_t length, auto at) {
        line.resize(size_t(length));
        for (int64_t l = 0; l < lines; ++l)
            for (int channel = 0; channel < 3; ++channel) {
                // Each line is copied into the buffer first, so every average reads values from
                // before the pass and not ones already blurred.
                for (int64_t i = 0; i < length; ++i)
                    line[size_t(i)] = at(l, i)[channel];
                for (int64_t i = 0; i < length; ++i) {
                    // The window is clipped at the ends of the line, so fewer values are averaged
                    // there. With radius 2, position 0 averages three values.
                    const int64_t from = std::max<int64_t>(0, i - radius);
                    const int64_t to = std::min<int64_t>(length - 1, i + radius);
                    double sum = 0;
                    for (int64_t k = from; k <= to; ++k)
                        sum += line[size_t(k)];
                    at(l, i)[channel] = uint8_t(std::lround(sum / double(to - from + 1)));
                }
            }
    };
    uint8_t* px = image.pixels.data();
    // Rows are blurred first, then columns, and each pass reads what the one before it wrote. The
    // alpha byte is never touched.
    pass(image.height, image.width, [&](int64_t y, int64_t x) { return px + y * image.bytesPerRow + 4 * x; });
    pass(image.width, image.height, [&](int64_t x, int64_t y) { return px + y * image.bytesPerRow + 4 * x; });
}

// Uniform rather than Gaussian: capture noise is bounded, and a bound says exactly which
// level spacing survives it.
void addNoise(Image& image, double amplitude, uint32_t seed)
{
    // The same seed always produces the same noise. Each colour byte gets its own draw, in row,
    // column and channel order.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> noise(-amplitude, amplitude);
    for (int64_t y = 0; y < image.height; ++y)
        for (int64_t x = 0; x < image.width; ++x)
            for (int channel = 0; channel < 3; ++channel) {
                uint8_t& byte = image.pixels[size_t(y * image.bytesPerRow + 4 * x + channel)];
                // The result is rounded and clamped to 0–255. Alpha is left alone.
                byte = uint8_t(std::clamp(std::lround(byte + noise(random)), 0L, 255L));
            }
}

} // namespace

Payload encode(const Fields& f)
{
    Payload p{};
    size_t cursor = 0;
    // The fixed fields end at byte 33, which is where the first string slot begins. Each slot
    // takes one more byte than its capacity: 33, 74, 115 and 156, ending at 217. Bytes 217 to 221
    // stay zero.
    putUnsigned(p, cursor, 1, 1);
    putUnsigned(p, cursor, 1, f.session);
    putUnsigned(p, cursor, 2, f.seq);
    putUnsigned(p, cursor, 2, f.flags);
    putUnsigned(p, cursor, 2, f.hp);
    putUnsigned(p, cursor, 2, f.power);
    putUnsigned(p, cursor, 1, f.powerType);
    putUnsigned(p, cursor, 1, f.level);
    putUnsigned(p, cursor, 2, f.xp);
    putUnsigned(p, cursor, 4, f.money);
    putUnsigned(p, cursor, 2, f.mapId);
    putUnsigned(p, cursor, 2, f.targetHp);
    putUnsigned(p, cursor, 1, f.targetLevel);
    putUnsigned(p, cursor, 1, f.targetClass);
    putUnsigned(p, cursor, 1, f.targetReaction);
    putUnsigned(p, cursor, 1, f.eventType);
    putUnsigned(p, cursor, 2, f.eventSeq);
    putUnsigned(p, cursor, 1, f.eventSmall);
    putUnsigned(p, cursor, 4, f.eventInt);
    putString(p, 33, 40, f.zone);
    putString(p, 74, 40, f.subzone);
    putString(p, 115, 40, f.targetName);
    putString(p, 156, 60, f.eventText);
    seal(p);
    return p;
}

void seal(Payload& payload)
{
    // The checksum goes into the last two bytes, high byte first, and replaces whatever was there
    // before.
    const uint16_t sum = payloadChecksum(payload);
    payload[222] = uint8_t(sum >> 8);
    payload[223] = uint8_t(sum);
}

Image Image::blank(int64_t width, int64_t height, Background background, uint32_t seed, int64_t rowPadding)
{
    // Each row holds width × 4 bytes plus the padding, and the buffer starts at zero, so the
    // padding bytes stay zero.
    Image image{width, height, 4 * width + rowPadding, {}};
    image.pixels.assign(size_t(image.bytesPerRow * height), 0);
    std::mt19937 random(seed);
    auto set = [&](int64_t x, int64_t y, uint8_t b, uint8_t g, uint8_t r) {
        uint8_t* px = image.pixels.data() + y * image.bytesPerRow + 4 * x;
        px[0] = b, px[1] = g, px[2] = r, px[3] = 255;
    };

    // Scenery: a diagonal gradient under blocks of random brightness and size.
    struct Block {
        int64_t x, y, w, h;
        uint8_t g;
    };
    std::vector<Block> blocks;
    if (background == Background::scene)
        for (int i = 0; i < 24; ++i) {
            // max(1, …) keeps the modulus above zero for images too small to divide, so the
            // smallest block is 1 × 1. Blocks may extend past the right or bottom edge.
            const int64_t w = 1 + int64_t(random() % uint32_t(std::max<int64_t>(1, width / 4)));
            const int64_t h = 1 + int64_t(random() % uint32_t(std::max<int64_t>(1, height / 2)));
            // Every value comes from the same seeded generator, and a braced list is evaluated
            // left to right, so the same seed always places the same blocks.
            blocks.push_back({int64_t(random() % uint32_t(std::max<int64_t>(1, width))),
                              int64_t(random() % uint32_t(std::max<int64_t>(1, height))), w, h,
                              uint8_t(random())});
        }

    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
            switch (background) {
            case Background::flat:
                set(x, y, 60, 60, 60);
                break;
            case Background::noise:
                set(x, y, uint8_t(random()), uint8_t(random()), uint8_t(random()));
                break;
            case Background::stripes: {
                const uint8_t v = x % 2 ? 255 : 0;
                set(x, y, v, v, v);
                break;
            }
            case Background::scene: {
                // The gradient rises along the diagonal; on a 100 × 100 image the pixel at (50,
                // 50) gets 255 × 100 / 200 = 127.
                uint8_t g = uint8_t(255 * (x + y) / std::max<int64_t>(1, width + height));
                for (const Block& b : blocks)
                    if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h)
                        g = b.g;
                set(x, y, uint8_t(g / 2), g, uint8_t(255 - g));
                break;
            }
            }
    return image;
}

Frame Image::frame() const
{
    // The span views this image's pixels without copying, so the Frame is valid only while the
    // image lives and its pixel buffer is not resized.
    return Frame{width, height, bytesPerRow, std::span<const uint8_t>(pixels)};
}

void paint(Image& image, const Payload& payload, Bars bars, const Style& style)
{
    // The grid is drawn first, then blurred, and noise comes last, so the noise keeps its full
    // amplitude instead of being smoothed.
    Canvas(payload, bars, style, image.width).draw(image);
    if (style.blur > 0)
        boxBlur(image, style.blur);
    if (style.noise > 0)
        addNoise(image, style.noise, style.seed);
}

QByteArray pxcfRecord(const Frame& frame)
{
    QByteArray record("PXCF");
    // After the four-character tag, width, height and bytes per row follow, each as 32 bits with
    // the least significant byte first.
    for (int64_t value : {frame.width, frame.height, frame.bytesPerRow})
        for (int i = 0; i < 4; ++i)
            record.append(char(uint32_t(value) >> (8 * i)));
    const size_t bytes = size_t(frame.height * frame.bytesPerRow);
    // Copies height × bytes-per-row bytes, or fewer if the span is shorter. A 2 × 1 frame with 8
    // bytes per row makes a record of 4 + 12 + 8 = 24 bytes.
    record.append(reinterpret_cast<const char*>(frame.pixels.data()), qsizetype(std::min(bytes, frame.pixels.size())));
    return record;
}

bool writePxcf(const QString& path, std::span<const Frame> frames)
{
    QFile file(path);
    // Any existing file is truncated. Records are written back to back with no count, so an empty
    // list gives an empty file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const Frame& frame : frames) {
        const QByteArray record = pxcfRecord(frame);
        if (file.write(record) != record.size())
            return false;
    }
    return file.flush();
}

} // namespace glimmerlink::painter
