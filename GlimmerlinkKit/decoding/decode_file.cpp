#include "GlimmerlinkKit/decoding/decode_file.h"
#include "GlimmerlinkKit/decoding/pxcf.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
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

namespace {

// Every frame through `tracker`, each output a line on `out`; stops once `out` has failed,
// since nothing decoded after that can reach the reader.
Pxcf::Visit printer(Tracker& tracker, FILE* out)
{
    return [&tracker, out](const Frame& frame) {
        for (const auto& output : tracker.feed(frame)) {
            const QByteArray line = json(output);
            std::fwrite(line.constData(), 1, size_t(line.size()), out);
            std::fputc('\n', out);
        }
        return !std::ferror(out);
    };
}

} // namespace

int run(const QString& path, FILE* out)
{
    Tracker tracker;
    const Pxcf::End end = Pxcf::forEachFrame(path, printer(tracker, out));
    return exitCode(end, out, "orvanne-companion --decode", path);
}

int exitCode(Pxcf::End end, FILE* out, const char* command, const QString& path)
{
    // A full disk shows only once the buffered lines are flushed, if not before.
    errno = 0;
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(stderr, "%s: cannot write the output: %s\n", command,
                     errno ? std::strerror(errno) : "write error");
        return 1;
    }
    switch (end) {
    case Pxcf::End::finished:
        return 0;
    case Pxcf::End::tooLarge:
        std::fprintf(stderr, "%s: stopped at a record larger than %llu MiB\n", command,
                     static_cast<unsigned long long>(Pxcf::maxFrameBytes >> 20));
        return 0;
    case Pxcf::End::cannotOpen:
    case Pxcf::End::readFailed:
        break;
    }
    std::fprintf(stderr, "%s: cannot read %s\n", command, qPrintable(path));
    return 1;
}

Pxcf::End decode(QIODevice& recording, FILE* out)
{
    Tracker tracker;
    const Pxcf::End end = Pxcf::forEachFrame(recording, printer(tracker, out));
    std::fflush(out);
    return end;
}

} // namespace glimmerlink::DecodeFile
