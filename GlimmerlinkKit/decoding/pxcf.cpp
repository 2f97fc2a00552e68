#include "GlimmerlinkKit/decoding/pxcf.h"

#include <QtEndian>

#include <cstring>

namespace glimmerlink::Pxcf {

void forEachFrame(std::span<const uint8_t> data, const std::function<void(const Frame&)>& visit)
{
    constexpr size_t header = 16;
    const uint8_t* bytes = data.data();
    size_t at = 0;
    while (data.size() - at >= header && std::memcmp(bytes + at, "PXCF", 4) == 0) {
        const uint64_t width = qFromLittleEndian<quint32>(bytes + at + 4);
        const uint64_t height = qFromLittleEndian<quint32>(bytes + at + 8);
        const uint64_t stride = qFromLittleEndian<quint32>(bytes + at + 12);
        const uint64_t length = height * stride;  // two 32-bit factors: no overflow
        if (length > data.size() - at - header)
            return;
        const auto frame = Frame::make(int64_t(width), int64_t(height), int64_t(stride),
                                       {bytes + at + header, size_t(length)});
        if (!frame)
            return;
        visit(*frame);
        at += header + size_t(length);
    }
}

} // namespace glimmerlink::Pxcf
