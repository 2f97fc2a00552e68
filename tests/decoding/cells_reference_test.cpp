// decodeCells runs on every locked frame and is written for speed (exact integer forms of the
// level arithmetic, sixteen samples compared at a time, two lock coordinates converted at a
// time). This checks it against the same steps written out plainly, in doubles, over random
// grids built to land samples on and beside the thresholds and to break each check now and then.

#include "GlimmerlinkKit/decoding/payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <variant>

using namespace glimmerlink;

namespace {

using Outcome = std::variant<Cells, std::string>;  // the cells, or the lockLost message

Outcome plainDecodeCells(const Frame& frame, const Lock& lock)
{
    auto index = [](double centre) { return int64_t(std::round(centre)); };  // halves away from zero
    if (frame.width != lock.width || frame.height != lock.height)
        return "frame size changed";
    for (double x : lock.cx)
        if (!(x > -1 && x < double(frame.width)) || index(x) < 0 || index(x) >= frame.width)
            return "frame size changed";
    for (double y : lock.cy)
        if (!(y > -1 && y < double(frame.height)) || index(y) < 0 || index(y) >= frame.height)
            return "frame size changed";
    double sample[Grid::rows][Grid::cols];
    for (int r = 0; r < Grid::rows; ++r)
        for (int c = 0; c < Grid::cols; ++c)
            sample[r][c] = frame.green(index(lock.cx[size_t(c)]), index(lock.cy[size_t(r)]));
    double level[16];
    for (int k = 0; k < 16; ++k)
        level[k] = (sample[1][1 + k] + sample[1][17 + k] + sample[1][33 + k] + sample[1][49 + k]) / 4;
    for (int k = 1; k < 16; ++k)
        if (level[k] - level[k - 1] < 2.0)
            return "calibration ramp not increasing";
    const double mid = (level[0] + level[15]) / 2;
    for (int c = 0; c < Grid::cols; ++c)
        if ((sample[0][c] > mid) != (c % 2 == 0))
            return "timing row";
    for (int r = 0; r < Grid::rows; ++r)
        if ((sample[r][0] > mid) != (r % 2 == 0))
            return "timing column";
    std::vector<int> values;
    for (int r = 2; r <= 8; ++r)
        for (int c = 1; c < Grid::cols; ++c) {
            int value = 0;
            for (int k = 0; k < 15; ++k)
                value += (level[k] + level[k + 1]) / 2 <= sample[r][c];
            values.push_back(value);
        }
    Cells cells;
    for (size_t i = 0; i < payloadSize; ++i)
        cells.bytes[i] = uint8_t(values[2 * i] << 4 | values[2 * i + 1]);
    auto bar = [&](int row) {
        const int64_t y = index(lock.cy[size_t(row)]);
        const double left = (lock.cx[0] + lock.cx[1]) / 2 + 0.5;
        const double right = lock.cx[64] + lock.cellPixels() / 2 + 0.5;
        if (!(right - left > 0))
            return 0.0;
        int64_t count = 0;
        for (int64_t x = std::max<int64_t>(0, int64_t(left)); x < std::min(int64_t(right), frame.width); ++x)
            count += frame.green(x, y) > mid;
        return std::round(std::min(double(count) / (right - left), 1.0) * 1000) / 1000;
    };
    cells.bars = {bar(9), bar(10)};
    return cells;
}

Outcome decoded(const Frame& frame, const Lock& lock)
{
    try {
        return decodeCells(frame, lock);
    } catch (const DecodeError& e) {
        return std::string(e.what());
    }
}

std::string describe(const Outcome& outcome)
{
    if (const auto* message = std::get_if<std::string>(&outcome))
        return *message;
    const Cells& cells = std::get<Cells>(outcome);
    std::string text = "bars " + std::to_string(cells.bars.player) + " " + std::to_string(cells.bars.target) + " bytes";
    for (uint8_t byte : cells.bytes)
        text += " " + std::to_string(byte);
    return text;
}

TEST(CellDecoding, AgreesWithThePlainStepsOnRandomGrids)
{
    std::mt19937 random(23);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    int decodedCount = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const int64_t width = 160 + uniform(0, 200), height = 40 + uniform(0, 20);
        const int64_t stride = 4 * width + 4 * uniform(0, 3);
        std::vector<uint8_t> pixels(size_t(stride * height));
        for (auto& byte : pixels)
            byte = uint8_t(random());
        const Frame frame{width, height, stride, pixels};

        // Centres on whole pixels, on halves (which round away from zero) and in between.
        const double pitch = 2 + uniform(0, 4) / 2.0, x0 = uniform(0, 8) + uniform(0, 4) / 4.0;
        Lock lock;
        lock.width = width, lock.height = height;
        for (int c = 0; c < Grid::cols; ++c)
            lock.cx[size_t(c)] = std::min(x0 + c * pitch, double(width) - 1.25);
        for (int r = 0; r < Grid::rows; ++r)
            lock.cy[size_t(r)] = 1.5 + r * pitch;
        if (trial % 50 == 0)
            lock.cx[size_t(uniform(0, 64))] = trial % 100 == 0 ? double(width) - 0.5 : -0.5;

        auto set = [&](int r, int c, int green) {
            const int64_t x = pixelIndex(lock.cx[size_t(c)]), y = pixelIndex(lock.cy[size_t(r)]);
            if (x >= 0 && x < width && y >= 0 && y < height)
                pixels[size_t(y * stride + 4 * x + 1)] = uint8_t(std::clamp(green, 0, 255));
        };
        // A ramp with steps of 2 (the smallest accepted) and more, four copies a little apart,
        // and now and then a step of 1.75.
        const int low = uniform(0, 60), step = uniform(2, 12);
        for (int k = 0; k < 16; ++k)
            for (int copy = 0; copy < 4; ++copy)
                set(1, 1 + k + 16 * copy, low + step * k + (copy == 3 && trial % 3 == 0 ? uniform(0, 1) : 0));
        if (trial % 40 == 1)
            set(1, 1 + uniform(1, 15), low);
        const double top = low + step * 15, mid = (low + top) / 2;
        for (int c = 0; c < Grid::cols; ++c)
            set(0, c, c % 2 == 0 ? int(top) : low);
        for (int r = 0; r < Grid::rows; ++r)
            set(r, 0, r % 2 == 0 ? int(top) : low);
        if (trial % 40 == 2)
            set(0, uniform(1, 64), int(std::floor(mid)) + uniform(0, 1));
        if (trial % 40 == 3)
            set(uniform(1, 10), 0, int(std::floor(mid)) + uniform(0, 1));
        // Data samples on a threshold, one below it, or anywhere.
        for (int r = 2; r <= 8; ++r)
            for (int c = 1; c < Grid::cols; ++c) {
                const int k = uniform(0, 14);
                const int threshold = int(std::ceil(low + step * (k + 0.5)));
                set(r, c, uniform(0, 2) == 0 ? uniform(0, 255) : threshold - uniform(0, 1));
            }

        const Outcome expected = plainDecodeCells(frame, lock);
        ASSERT_EQ(describe(decoded(frame, lock)), describe(expected)) << "trial " << trial;
        decodedCount += std::holds_alternative<Cells>(expected);
    }
    // Most trials decode; enough fail for every check to have had its turn.
    EXPECT_GT(decodedCount, 2000);
    EXPECT_LT(decodedCount, 2950);
}

} // namespace
