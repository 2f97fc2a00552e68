#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>

// Screenshots of the panel in a fixed series of staged situations, in the interface language
// and the appearance of this session, without the network, the secret store or the game.
namespace orvanne::Preview {

// The shots in the order they are taken, by the names their files start with.
[[nodiscard]] const QStringList& shotNames();

// Writes "<dir>/<shot>-<language>-<light|dark>.png" for every shot, and for each one the line
// "size WxH fitting WxH" on standard error (the window's size and the size the panel asks
// for). Expects Preview::on to be set and a GUI application to exist. An image that cannot
// be written is skipped; the result is always 0.
[[nodiscard]] QCoro::Task<int32_t> shots(QString dir);

} // namespace orvanne::Preview
