#pragma once
// Runs the Glimmerlink add-on under lua5.1 (tests/addon/harness.lua with the game API stand-in)
// and turns what it painted into frames for the decoder.

#include "GlimmerlinkKit/decoding/frame.h"
#include "tools/painter/painter.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace glimmerlink::addontest {

// One drawn rectangle in screen pixels (y downwards) with its colour, components 0 … 1.
struct Rect {
    double left = 0, top = 0, right = 0, bottom = 0;
    double r = 0, g = 0, b = 0, a = 0;
};

// The screen as the add-on left it at one moment of a scenario.
struct Capture {
    QString label;
    int64_t width = 0;   // the game window
    int64_t height = 0;
    int paints = 0;      // texture colour changes since the previous capture
    int barSets = 0;     // status bar value changes since the previous capture
    int updates = 0;     // OnUpdate calls since the previous capture
    std::vector<uint8_t> payload;  // the payload the add-on last painted
    std::vector<Rect> rects;       // back to front

    // The top strip of the game window, as captured: game scenery of random bytes under the
    // add-on's rectangles. A pixel takes a rectangle's colour when its centre lies inside it.
    painter::Image render(int64_t stripHeight = 160, uint32_t seed = 7) const;
};

struct Checksum {
    QString label;
    std::vector<uint8_t> bytes;
    int value = 0;
};

struct LuaRun {
    std::vector<Capture> captures;
    std::vector<Checksum> checksums;
    QStringList printed;   // the add-on's chat output, when the scenario asks for it
    QMap<QString, QString> saved;  // the saved variables, when the scenario asks for them
    QString errors;        // lua5.1's standard error
    int exitCode = -1;
};

// Runs one scenario (Lua source, see harness.lua).
LuaRun runScenario(const QByteArray& scenario);

} // namespace glimmerlink::addontest
