#include "GlimmerlinkKit/decoding/frame.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace glimmerlink {

namespace {

// height × bytesPerRow, or absent when it does not fit.
std::optional<int64_t> byteCount(int64_t height, int64_t bytesPerRow)
{
    int64_t product = 0;
    if (__builtin_mul_overflow(height, bytesPerRow, &product))
        return std::nullopt;
    return product;
}

} // namespace

std::optional<Frame> Frame::make(int64_t width, int64_t height, int64_t bytesPerRow,
                                 std::span<const uint8_t> pixels)
{
    Frame frame{width, height, bytesPerRow, pixels};
    if (!frame.valid())
        return std::nullopt;
    return frame;
}

bool Frame::valid() const
{
    if (width < 0 || height < 0 || width > std::numeric_limits<int64_t>::max() / 4
        || bytesPerRow < 4 * width)
        return false;
    const auto bytes = byteCount(height, bytesPerRow);
    return bytes && uint64_t(*bytes) <= pixels.size();
}

int64_t pixelIndexSlow(double centre)
{
    if (std::isnan(centre))
        return 0;
    constexpr double limit = 9.0e18;  // inside int64_t's range
    return int64_t(std::round(std::clamp(centre, -limit, limit)));
}

} // namespace glimmerlink
