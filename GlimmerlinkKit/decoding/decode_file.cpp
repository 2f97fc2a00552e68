#include "GlimmerlinkKit/decoding/decode_file.h"
#include "GlimmerlinkKit/decoding/pxcf.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstring>

namespace glimmerlink::DecodeFile {

namespace {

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
    Tracker tracker;
    Pxcf::forEachFrame(recording, [&](const Frame& frame) {
        for (const auto& output : tracker.feed(frame)) {
            const QByteArray line = json(output);
            std::fwrite(line.constData(), 1, size_t(line.size()), out);
            std::fputc('\n', out);
        }
    });
    std::fflush(out);
}

} // namespace glimmerlink::DecodeFile
