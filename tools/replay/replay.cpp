#include "tools/replay/replay.h"

#include "GlimmerlinkKit/commentary/gate.h"
#include "GlimmerlinkKit/commentary/local_lines.h"
#include "GlimmerlinkKit/commentary/watcher.h"
#include "GlimmerlinkKit/decoding/decode_file.h"
#include "GlimmerlinkKit/decoding/pxcf.h"
#include "GlimmerlinkKit/decoding/tracker.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace glimmerlink::Replay {

namespace {

// The companion asks for idle remarks on this period.
constexpr int64_t tickEveryMs = 30'000;

QJsonObject lineObject(double t, const Moment& moment, const QString& line)
{
    QJsonObject o{{"t", t}, {"kind", moment.kind}, {"line", line}};
    if (moment.level)
        o.insert("level", qint64(*moment.level));
    for (const auto& [key, value] : {std::pair{"title", &moment.title}, {"name", &moment.name},
                                     {"zone", &moment.zone}, {"text", &moment.text}}) {
        if (*value)
            o.insert(QLatin1String(key), **value);
    }
    return o;
}

} // namespace

int run(const QString& path, const Options& options, FILE* out)
{
    int64_t nowMs = 0;
    const auto now = [&] { return Date{Seconds{double(nowMs) / 1000}}; };
    Tracker tracker;
    Watcher watcher(now, [&] { return options.quietSeconds; });
    Gate gate;

    // Everything a moment goes through between the watcher and the voice, with printing in
    // place of speaking.
    const auto say = [&](const std::vector<Moment>& moments) {
        for (const Moment& moment : moments) {
            if (!gate.allow(moment, now()))
                continue;
            const QString line = LocalLines::line(moment, options.chinese);
            const QByteArray json =
                QJsonDocument(lineObject(double(nowMs) / 1000, moment, line)).toJson(QJsonDocument::Compact);
            std::fwrite(json.constData(), 1, size_t(json.size()), out);
            std::fputc('\n', out);
            if (!line.isEmpty())
                watcher.spoke(line);
        }
    };

    int64_t frameIndex = 0;
    int64_t nextTickMs = tickEveryMs;
    const Pxcf::End end = Pxcf::forEachFrame(path, [&](const Frame& frame) {
        const int64_t frameMs = frameIndex++ * options.intervalMs;
        // The ticks that came due since the previous frame fire first, each at its own time.
        for (; nextTickMs <= frameMs; nextTickMs += tickEveryMs) {
            nowMs = nextTickMs;
            say(watcher.tick());
        }
        nowMs = frameMs;
        for (const Tracker::Output& output : tracker.feed(frame))
            say(watcher.feed(output));
        return !std::ferror(out);  // nothing said after a failed write could be read
    });
    return DecodeFile::exitCode(end, out, "glimmerlink-replay", path);
}

} // namespace glimmerlink::Replay
