#include "OrvanneCompanion/voice/speaker.h"

#include "OrvanneCompanion/common/log.h"
#include "OrvanneCompanion/voice/clip_decoder.h"
#include "OrvanneCompanion/voice/speech_synth.h"
#include "OrvanneCompanion/voice/stream_player.h"

#include <QCoro/QCoroTimer>

#include <mutex>

namespace orvanne {
namespace {

// Lets the output play what it holds and wakes `finished` when it has; at once when the
// output refuses. Callable from any thread.
void playOut(AudioOutput& output, Completion finished, AudioFormat format, qint64 pcmBytes)
{
    if (!output.start() || !output.stop([finished] { finished.resume(); })) {
        finished.resume();
        return;
    }
    finished.resumeAfter(stopGuard(format, pcmBytes));
}

// The synthesiser is set up once per process, on a thread of its own, as soon as a speaker
// exists: espeak-ng probes the sound server while it initialises (for an audio output of
// its own that we never use), and a server that does not answer would hold the main thread
// for half a minute.
std::atomic<bool> synthReady = false;

void prepareSynth()
{
    static std::once_flag started;
    std::call_once(started, [] {
        std::thread([] {
            speechSynth();
            synthReady = true;
        }).detach();
    });
}

// A line waits for the synthesiser at most a few seconds and is skipped after that.
QCoro::Task<SpeechSynth*> readySynth()
{
    prepareSynth();
    for (int waited = 0; !synthReady && waited < 100; ++waited)
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    co_return synthReady ? &speechSynth() : nullptr;
}

// An output left open after its clip or line has played keeps the sound card awake and sits
// in the desktop's mixer as a silent entry. Remarks often come a few seconds apart, and
// opening a stream costs a round trip to the sound server: it is closed after this long with
// nothing new to play.
constexpr auto idleClose = std::chrono::seconds(4);

} // namespace

Speaker::Speaker(QString language) : m_language(std::move(language))
{
    prepareSynth();
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleClose);
    m_idle.callOnTimeout([this] { release(); });
}

Speaker::~Speaker()
{
    release();
    // Whoever waits for the clip or line in progress wakes now (to find the speaker gone)
    // rather than at its time-out, which a companion on its way out would never reach.
    finish();
}

QString Speaker::voiceLocale(const QString& language)
{
    if (language == QLatin1String("zh-Hant"))
        return QStringLiteral("zh-TW");
    if (language.startsWith(QLatin1String("zh")))
        return QStringLiteral("zh-CN");
    if (language == QLatin1String("ja"))
        return QStringLiteral("ja-JP");
    return QStringLiteral("en-US");
}

void Speaker::release()
{
    if (m_synthesis.joinable()) {
        m_cancelled = true;
        m_synthesis.join();
        m_cancelled = false;
    }
    m_player.reset();
}

AudioOutput* Speaker::openPlayer(AudioFormat format)
{
    m_idle.stop();
    release();
    auto player = makeAudioOutput();
    if (!player->open(format))
        return nullptr;
    m_player = std::move(player);
    m_finished = Completion();
    return m_player.get();
}

void Speaker::finish()
{
    if (auto finished = std::exchange(m_finished, std::nullopt))
        finished->resume();
}

QCoro::Task<> Speaker::play(QByteArray clip, SpeechLimits limits)
{
    bool over = false;
    const std::optional<DecodedClip> decoded = decodeClip(clip, limits, &over);
    if (over)
        Log::write(QStringLiteral("voice clip refused: longer than %1 s or over %2 bytes")
                       .arg(limits.longest.count() / 1000)
                       .arg(limits.mostBytes));
    if (!decoded)
        co_return;
    AudioOutput* player = openPlayer(decoded->format);
    if (!player)
        co_return;
    const Completion finished = *m_finished;
    player->enqueue(decoded->pcm);
    playOut(*player, finished, decoded->format, decoded->pcm.size());
    const std::weak_ptr<char> alive = m_alive;
    co_await finished;
    if (!alive.expired())
        m_idle.start();
}

QCoro::Task<> Speaker::say(QString text)
{
    const std::weak_ptr<char> alive = m_alive;
    SpeechSynth* ready = co_await readySynth();
    if (!ready || alive.expired())
        co_return;
    SpeechSynth& synth = *ready;
    const AudioFormat format = synth.format();
    AudioOutput* player = format.valid() ? openPlayer(format) : nullptr;
    if (!player)
        co_return;
    const Completion finished = *m_finished;
    // Rendering runs beside the main thread and feeds the output as it goes, so the first
    // words are heard while the rest of the line is still being rendered.
    m_synthesis = std::thread([&synth, player, finished, format, text, locale = voiceLocale(m_language),
                               cancelled = &m_cancelled] {
        qint64 rendered = 0;
        synth.render(text, locale, [&](QByteArray pcm) {
            rendered += pcm.size();
            player->enqueue(std::move(pcm));
            return !cancelled->load();
        });
        playOut(*player, finished, format, rendered);
    });
    co_await finished;
    if (!alive.expired())
        m_idle.start();
}

QCoro::Task<> Speaker::stream(ChunkSource next, SpeechLimits limits)
{
    StreamPlayer player(limits);
    QByteArray chunk;
    for (;;) {
        if (player.full()) {
            Log::write(QStringLiteral("voice stream cut: longer than %1 s or over %2 bytes")
                           .arg(limits.longest.count() / 1000)
                           .arg(limits.mostBytes));
            chunk.clear();
            break;
        }
        std::optional<QByteArray> piece;
        try {
            piece = co_await next();
        } catch (...) {
            // A transfer that broke off still plays what it delivered.
        }
        if (!piece)
            break;
        chunk += *piece;
        qsizetype offset = 0;
        for (; chunk.size() - offset >= StreamPlayer::feedChunk; offset += StreamPlayer::feedChunk)
            player.feed(chunk.mid(offset, StreamPlayer::feedChunk));
        chunk.remove(0, offset);
    }
    player.feed(chunk);
    co_await player.finish();
}

} // namespace orvanne
