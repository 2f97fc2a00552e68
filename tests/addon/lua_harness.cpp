#include "tests/addon/lua_harness.h"

#include <QProcess>

#include <algorithm>
#include <cmath>

namespace glimmerlink::addontest {

namespace {

std::vector<uint8_t> fromHex(const QByteArray& hex)
{
    const QByteArray raw = QByteArray::fromHex(hex);
    return {raw.begin(), raw.end()};
}

uint8_t channel(double v)
{
    return uint8_t(std::clamp(std::lround(v * 255.0), 0L, 255L));
}

} // namespace

painter::Image Capture::render(int64_t stripHeight, uint32_t seed) const
{
    painter::Image image =
        painter::Image::blank(width, std::min(stripHeight, height), painter::Background::noise, seed);
    for (const Rect& r : rects) {
        // Pixel x is covered when its centre x + 0.5 lies in [left, right).
        const int64_t x0 = std::max<int64_t>(0, int64_t(std::ceil(r.left - 0.5)));
        const int64_t x1 = std::min<int64_t>(image.width, int64_t(std::ceil(r.right - 0.5)));
        const int64_t y0 = std::max<int64_t>(0, int64_t(std::ceil(r.top - 0.5)));
        const int64_t y1 = std::min<int64_t>(image.height, int64_t(std::ceil(r.bottom - 0.5)));
        const uint8_t bgr[3] = {channel(r.b), channel(r.g), channel(r.r)};
        for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = x0; x < x1; ++x) {
                uint8_t* px = image.pixels.data() + y * image.bytesPerRow + 4 * x;
                for (int i = 0; i < 3; ++i)
                    px[i] = uint8_t(std::lround(r.a * bgr[i] + (1.0 - r.a) * px[i]));
            }
    }
    return image;
}

LuaRun runScenario(const QByteArray& scenario)
{
    QProcess lua;
    lua.start(QStringLiteral(GLIMMERLINK_LUA),
              {QStringLiteral(GLIMMERLINK_HARNESS), QStringLiteral(GLIMMERLINK_ADDON), "-"});
    LuaRun run;
    if (!lua.waitForStarted()) {
        run.errors = "lua5.1 did not start";
        return run;
    }
    lua.write(scenario);
    lua.closeWriteChannel();
    lua.waitForFinished(120000);
    run.exitCode = lua.exitStatus() == QProcess::NormalExit ? lua.exitCode() : -1;
    run.errors = QString::fromUtf8(lua.readAllStandardError());

    Capture* current = nullptr;
    const QList<QByteArray> lines = lua.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> w = line.split(' ');
        if (w[0] == "capture" && w.size() == 7) {
            run.captures.push_back({QString::fromUtf8(w[1]), w[2].toLongLong(), w[3].toLongLong(),
                                    w[4].toInt(), w[5].toInt(), w[6].toInt(), {}, {}});
            current = &run.captures.back();
        } else if (w[0] == "payload" && current) {
            current->payload = fromHex(w.value(1));
        } else if (w[0] == "rect" && current && w.size() == 9) {
            double v[8];
            for (int i = 0; i < 8; ++i) v[i] = w[i + 1].toDouble();
            current->rects.push_back({v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]});
        } else if (w[0] == "end") {
            current = nullptr;
        } else if (w[0] == "checksum" && w.size() == 4) {
            run.checksums.push_back({QString::fromUtf8(w[1]), fromHex(w[2]), w[3].toInt()});
        } else if (w[0] == "saved" && w.size() == 3) {
            run.saved.insert(QString::fromUtf8(w[1]), QString::fromUtf8(w[2]));
        } else if (line.startsWith("print ")) {
            run.printed << QString::fromUtf8(line.mid(6));
        }
    }
    return run;
}

} // namespace glimmerlink::addontest
