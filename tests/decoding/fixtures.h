#pragma once
// Painted frames for the decoder's tests.

#include "tools/painter/painter.h"

namespace glimmerlink::testing {

// A payload with every field set to something recognisable.
inline Fields sampleFields()
{
    Fields f;
    f.session = 7;
    f.seq = 4242;
    f.flags = 0b1000'0000'0100'1001;  // combat, target, party, target is a player
    f.hp = 731;
    f.power = 65535;
    f.powerType = 3;
    f.level = 42;
    f.xp = 125;
    f.money = 1234567;
    f.mapId = 1429;
    f.targetHp = 250;
    f.targetLevel = 44;
    f.targetClass = 2;
    f.targetReaction = 1;
    f.eventType = 4;
    f.eventSeq = 10;
    f.eventSmall = 3;
    f.eventInt = 19019;
    f.zone = QStringLiteral("Elwynn Forest");
    f.subzone = QStringLiteral("Goldshire");
    f.targetName = QStringLiteral("Hogger");
    f.eventText = QStringLiteral("Thunderfury, Blessed Blade");
    return f;
}

// A 1280 × 160 frame over scenery with the grid at a pitch of 4 pixels.
inline painter::Image paintedFrame(const Payload& payload, painter::Style style = {},
                                   Bars bars = {0.5, 0.25}, int64_t width = 1280, int64_t height = 160,
                                   painter::Background background = painter::Background::scene)
{
    painter::Image image = painter::Image::blank(width, height, background);
    painter::paint(image, payload, bars, style);
    return image;
}

inline painter::Image paintedFrame(const Fields& fields, painter::Style style = {})
{
    return paintedFrame(painter::encode(fields), style);
}

} // namespace glimmerlink::testing
