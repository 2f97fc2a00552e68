#include "OrvanneCompanion/voice/play_file.h"

#include "OrvanneCompanion/voice/stream_player.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <limits>

namespace orvanne::PlayFile {
namespace {

constexpr std::chrono::milliseconds defaultDelay{20};
// The longest pause whose length in nanoseconds still fits an unsigned 64-bit count.
constexpr qulonglong longestDelay = std::numeric_limits<quint64>::max() / 1'000'000;

bool isDecimalInteger(const QByteArray& value)
{
    const qsizetype digits = value.startsWith('+') || value.startsWith('-') ? 1 : 0;
    if (value.size() == digits)
        return false;
    return std::all_of(value.begin() + digits, value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A precise timer: a coarse one may end a pause up to 5 % early. QTimer counts in int
// milliseconds, so longer pauses are slept in pieces.
QCoro::Task<> pause(std::chrono::milliseconds delay)
{
    constexpr std::chrono::milliseconds piece{std::numeric_limits<int>::max()};
    do {
        const auto step = std::min(delay, piece);
        delay -= step;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        timer.start(step);
        co_await &timer;
    } while (delay > std::chrono::milliseconds(0));
}

} // namespace

std::optional<std::chrono::milliseconds> delayFrom(const QByteArray& value)
{
    if (value.isNull() || !isDecimalInteger(value))
        return defaultDelay;
    if (value.startsWith('-'))
        return value.mid(1).count('0') == value.size() - 1 ? std::optional(std::chrono::milliseconds(0)) : std::nullopt;
    bool fits = false;
    const qulonglong ms = value.toULongLong(&fits);
    if (!fits || ms > longestDelay)
        return std::nullopt;
    return std::chrono::milliseconds(qint64(ms));
}

QCoro::Task<int> run(QString path, FILE* out, FILE* err)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        co_return 1;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        co_return 1;

    StreamPlayer player;
    QElapsedTimer elapsed;
    elapsed.start();
    for (qsizetype offset = 0; offset < bytes.size(); offset += StreamPlayer::feedChunk) {
        player.feed(bytes.mid(offset, StreamPlayer::feedChunk));
        const QByteArray setting = qgetenv("PLAY_DELAY_MS");
        const std::optional<std::chrono::milliseconds> delay = delayFrom(qEnvironmentVariableIsSet("PLAY_DELAY_MS") ? setting : QByteArray());
        if (!delay) {
            std::fprintf(err, "PLAY_DELAY_MS=%s is out of range: give a whole number of milliseconds from 0 to %llu\n",
                         setting.constData(), longestDelay);
            co_return 2;
        }
        co_await pause(*delay);
    }
    co_await player.finish();
    std::fprintf(out, "played %d bytes in %.2f s\n", int(bytes.size()), double(elapsed.nsecsElapsed()) / 1e9);
    std::fflush(out);
    co_return 0;
}

} // namespace orvanne::PlayFile
