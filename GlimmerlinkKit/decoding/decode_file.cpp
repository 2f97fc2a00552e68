#include "GlimmerlinkKit/decoding/decode_file.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstring>

namespace glimmerlink::DecodeFile {

namespace {

constexpr size_t headerSize = 16;

uint32_t readU32LE(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

template <class T>
QJsonValue orNull(const std::optional<T>& value)
{
    if (!value)
        return QJsonValue::Null;
    if constexpr (std::is_same_v<T, int64_t>)
        return QJsonValue(qint64(*value));
    else
        return QJsonValue(*value);
}

QJsonObject statusObject(const Tracker::Status& status)
{
    switch (status.kind) {
    case Tracker::Status::Kind::locked:
        return {{"type", "status"}, {"status", "locked"},
                // Two decimals, halves away from zero.
                {"cell_px", std::round(status.cellPixels * 100) / 100}};
    case Tracker::Status::Kind::waiting:
        return {{"type", "status"}, {"status", "waiting"}};
    case Tracker::Status::Kind::searching:
        break;
    }
    return {{"type", "status"}, {"status", "searching"}};
}

QJsonObject stateObject(const GameState& state)
{
    QJsonObject o{{"type", "state"},
                  {"level", qint64(state.level)},
                  {"hp", orNull(state.hp)},
                  {"xp", orNull(state.xp)},
                  {"money", qint64(state.money)},
                  {"zone", state.zone},
                  {"subzone", state.subzone},
                  {"map_id", orNull(state.mapId)},
                  {"combat", state.combat},
                  {"secret_restrictions", state.secretRestrictions}};
    if (const auto& t = state.target)
        o.insert("target", QJsonObject{{"name", t->name},
                                       {"level", orNull(t->level)},
                                       {"hp", orNull(t->hp)},
                                       {"classification", orNull(t->classification)},
                                       {"reaction", orNull(t->reaction)}});
    return o;
}

QJsonObject eventObject(const GameEvent& event)
{
    return {{"type", "event"},
            {"event", event.kind},
            {"name", orNull(event.name)},
            {"quality", orNull(event.quality)},
            {"missed", orNull(event.missed)}};
}

} // namespace

QByteArray json(const Tracker::Output& output)
{
    const QJsonObject object = std::visit(
        [](const auto& value) -> QJsonObject {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Tracker::Status>)
                return statusObject(value);
            else if constexpr (std::is_same_v<T, GameState>)
                return stateObject(value);
            else
                return eventObject(value);
        },
        output);
    // QJsonObject keeps its keys sorted and Compact adds no whitespace. The line format also
    // escapes every forward slash; a slash can only occur inside a string here (no key holds
    // one), so escaping each one in the serialised text is exact.
    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    text.replace("/", "\\/");
    return text;
}

int run(const QString& path, FILE* out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return 1;
    decode({reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size())}, out);
    return 0;
}

void decode(std::span<const uint8_t> recording, FILE* out)
{
    const uint8_t* bytes = recording.data();
    const size_t size = recording.size();
    Tracker tracker;
    size_t offset = 0;
    while (size - offset >= headerSize) {
        const uint8_t* header = bytes + offset;
        if (std::memcmp(header, "PXCF", 4) != 0)
            break;
        const uint64_t width = readU32LE(header + 4), height = readU32LE(header + 8),
                       bytesPerRow = readU32LE(header + 12);
        // Both factors are below 2^32, so the product cannot overflow 64 bits.
        const uint64_t pixelBytes = height * bytesPerRow;
        if (pixelBytes > size - offset - headerSize)
            break;  // truncated record
        const auto frame = Frame::make(int64_t(width), int64_t(height), int64_t(bytesPerRow),
                                       {header + headerSize, size_t(pixelBytes)});
        if (!frame)
            break;  // rows narrower than their pixels: as unusable as a truncated record
        for (const auto& output : tracker.feed(*frame)) {
            const QByteArray line = json(output);
            std::fwrite(line.constData(), 1, size_t(line.size()), out);
            std::fputc('\n', out);
        }
        offset += headerSize + pixelBytes;
    }
    std::fflush(out);
}

} // namespace glimmerlink::DecodeFile
