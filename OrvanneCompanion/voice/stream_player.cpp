#include "OrvanneCompanion/voice/stream_player.h"

namespace orvanne {

StreamPlayer::StreamPlayer(SpeechLimits limits) : m_limits(limits)
{
    m_parser = makeMp3StreamDecoder({
        .format = [this](AudioFormat format) { openOutput(format); },
        .audio = [this](QByteArray pcm, qint64 sourceBytes) { enqueue(std::move(pcm), sourceBytes); },
    });
}

StreamPlayer::~StreamPlayer()
{
    // The output goes first: its thread is stopped before anything it could call is gone.
    m_queue.reset();
    m_parser.reset();
}

void StreamPlayer::feed(const QByteArray& bytes)
{
    if (!m_parser || bytes.isEmpty() || m_full)
        return;
    m_fed += bytes.size();
    m_full = m_limits.reached(m_format, 0, m_fed);
    if (!m_full)
        m_parser->feed(bytes);
}

void StreamPlayer::openOutput(AudioFormat format)
{
    if (m_queue) {
        m_formatChanged = format != m_format;
        return;
    }
    auto queue = makeAudioOutput();
    if (!queue->open(format))
        return;
    m_format = format;
    m_queue = std::move(queue);
}

void StreamPlayer::enqueue(QByteArray pcm, qint64 sourceBytes)
{
    // Audio after a change of format mid-stream would play as noise in the opened format;
    // service answers never change it, so such audio is dropped rather than converted.
    if (!m_queue || pcm.isEmpty() || m_formatChanged)
        return;
    if (m_full)
        return;  // the rest of a batch decoded from the last feed
    m_pcmBytes += pcm.size();
    m_full = m_limits.reached(m_format, m_pcmBytes, m_fed);
    m_queue->enqueue(std::move(pcm));
    m_buffered += sourceBytes;
    // A refused start is tried again with the next batch.
    if (!m_started && m_buffered >= startThreshold)
        m_started = m_queue->start();
}

QCoro::Task<> StreamPlayer::finish()
{
    if (!m_queue)
        co_return;
    if (!m_started)
        m_started = m_queue->start();
    if (!m_started)
        co_return;
    Completion done = m_done;
    if (!m_queue->stop([done] { done.resume(); }))
        co_return;
    done.resumeAfter(stopGuard(m_format, m_pcmBytes));
    co_await done;
}

} // namespace orvanne
