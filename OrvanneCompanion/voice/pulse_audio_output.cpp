// AudioOutput on PulseAudio (and on PipeWire's pulse server, which desktops run today).
//
// The stream asks for a short server buffer (100 ms, with latency adjustment): with the
// server's default attributes a playback stream prebuffers about two seconds before the first
// sample is heard, which would defeat the point of starting an answer after 6000 bytes. The
// audio waits here, in `m_pending`, until the stream is started, and the write callback then
// tops the server up from it.
//
// "Paused" means holding the audio back here, not corking the stream: the server takes a
// stream's first data as the end of an underrun and asks the sink to rewind and mix it in at
// once, instead of after whatever the sink has already rendered ahead.
//
// The process's output volume is applied here, sample by sample as audio goes to the server,
// rather than as the stream's volume on the server: the player's volume for her voice is then
// the same on every sound server, reaches the line already playing within the 100 ms buffer,
// leaves the desktop mixer's own volume for the program to the desktop (and to its memory of
// streams), and needs no round trip to a server that may be slow to answer.
//
// Every member below is touched only under the threaded main loop's lock.

#include "OrvanneCompanion/voice/audio_output.h"

#include <pulse/pulseaudio.h>

#include <deque>
#include <vector>

namespace orvanne {
namespace {

constexpr pa_usec_t targetLatency = 100 * PA_USEC_PER_MSEC;
// A server that accepts the connection and then never answers must not hold the caller.
constexpr pa_usec_t openTimeout = 2 * PA_USEC_PER_SEC;

class PulseAudioOutput final : public AudioOutput {
public:
    PulseAudioOutput() = default;
    PulseAudioOutput(const PulseAudioOutput&) = delete;
    PulseAudioOutput& operator=(const PulseAudioOutput&) = delete;

    ~PulseAudioOutput() override
    {
        if (!m_loop)
            return;
        pa_threaded_mainloop_lock(m_loop);
        m_stopped = nullptr;
        if (m_stream) {
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_set_write_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }

    bool open(AudioFormat format) override
    {
        if (m_loop || !format.valid() || format.channels > int(PA_CHANNELS_MAX))
            return false;
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop)
            return false;
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Orvanne Companion");
        if (!m_context)
            return false;
        pa_context_set_state_callback(m_context, &PulseAudioOutput::signalLoop, m_loop);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        if (pa_threaded_mainloop_start(m_loop) < 0)
            return false;

        pa_threaded_mainloop_lock(m_loop);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
        timeval deadline{};
        pa_timeval_add(pa_gettimeofday(&deadline), openTimeout);
        pa_time_event* timer = api->time_new(api, &deadline, &PulseAudioOutput::onOpenTimeout, this);
        const bool opened = waitForContext() && connectStream(format);
        api->time_free(timer);
        pa_threaded_mainloop_unlock(m_loop);
        return opened;
    }

    void enqueue(QByteArray pcm) override
    {
        if (pcm.isEmpty() || !m_stream)
            return;
        pa_threaded_mainloop_lock(m_loop);
        m_pending.push_back(std::move(pcm));
        if (!m_broken)
            fill(pa_stream_writable_size(m_stream));
        pa_threaded_mainloop_unlock(m_loop);
    }

    bool start() override
    {
        if (!m_stream)
            return false;
        pa_threaded_mainloop_lock(m_loop);
        const bool started = !m_broken;
        if (started && !m_started) {
            m_started = true;
            fill(pa_stream_writable_size(m_stream));
        }
        pa_threaded_mainloop_unlock(m_loop);
        return started;
    }

    bool stop(std::function<void()> stopped) override
    {
        if (!m_stream)
            return false;
        pa_threaded_mainloop_lock(m_loop);
        bool accepted = false;
        if (!m_broken && !m_stopping) {
            m_started = true;
            m_stopping = true;
            m_stopped = std::move(stopped);
            // Drained only once everything waiting here has reached the server; if it
            // already has, the drain is asked for right away. A stream stopped before it
            // was started plays what it holds first.
            fill(pa_stream_writable_size(m_stream));
            accepted = true;
        }
        pa_threaded_mainloop_unlock(m_loop);
        return accepted;
    }

private:
    static void signalLoop(pa_context*, void* loop)
    {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    static void onOpenTimeout(pa_mainloop_api*, pa_time_event*, const timeval*, void* self)
    {
        auto* output = static_cast<PulseAudioOutput*>(self);
        output->m_openTimedOut = true;
        pa_threaded_mainloop_signal(output->m_loop, 0);
    }

    bool waitForContext()
    {
        while (!m_openTimedOut) {
            switch (pa_context_get_state(m_context)) {
            case PA_CONTEXT_READY:
                return true;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                return false;
            default:
                pa_threaded_mainloop_wait(m_loop);
            }
        }
        return false;
    }

    bool connectStream(AudioFormat format)
    {
        const pa_sample_spec spec{PA_SAMPLE_S16NE, uint32_t(format.sampleRate), uint8_t(format.channels)};
        m_stream = pa_stream_new(m_context, "voice", &spec, nullptr);
        if (!m_stream)
            return false;
        pa_stream_set_state_callback(m_stream, &PulseAudioOutput::onStreamState, this);
        pa_stream_set_write_callback(m_stream, &PulseAudioOutput::onWritable, this);

        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(pa_usec_to_bytes(targetLatency, &spec));
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        const auto flags = PA_STREAM_ADJUST_LATENCY;
        if (pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) < 0)
            return false;
        while (!m_openTimedOut) {
            switch (pa_stream_get_state(m_stream)) {
            case PA_STREAM_READY:
                return true;
            case PA_STREAM_FAILED:
            case PA_STREAM_TERMINATED:
                return false;
            default:
                pa_threaded_mainloop_wait(m_loop);
            }
        }
        return false;
    }

    // Hands the server up to `wanted` bytes of what waits here; once all has been handed
    // over after a stop, asks for the drain.
    void fill(size_t wanted)
    {
        if (!m_started)
            return;
        while (wanted > 0 && !m_pending.empty()) {
            QByteArray& head = m_pending.front();
            const size_t left = size_t(head.size()) - m_headOffset;
            size_t n = std::min(left, wanted);
            const char* data = head.constData() + m_headOffset;
            if (const int volume = outputVolume(); volume < 100 && n >= 2) {
                n -= n % 2;
                m_scaled.resize(n);
                scaleSamples(data, m_scaled.data(), n, volume);
                data = m_scaled.data();
            }
            if (pa_stream_write(m_stream, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                fail();
                return;
            }
            wanted -= n;
            m_headOffset += n;
            if (m_headOffset == size_t(head.size())) {
                m_pending.pop_front();
                m_headOffset = 0;
            }
        }
        if (m_stopping && !m_drainAsked && m_pending.empty()) {
            m_drainAsked = true;
            pa_operation* op = pa_stream_drain(m_stream, &PulseAudioOutput::onDrained, this);
            if (!op) {
                fail();
                return;
            }
            pa_operation_unref(op);
        }
    }

    // The stream is unusable: whoever waits for the stop is told at once, so a dead
    // server ends the wait instead of hanging it.
    void fail()
    {
        m_broken = true;
        m_pending.clear();
        reportStopped();
    }

    void reportStopped()
    {
        if (auto stopped = std::exchange(m_stopped, nullptr))
            stopped();
    }

    static void onWritable(pa_stream*, size_t nbytes, void* self)
    {
        auto* output = static_cast<PulseAudioOutput*>(self);
        if (!output->m_broken)
            output->fill(nbytes);
    }

    static void onDrained(pa_stream*, int, void* self)
    {
        static_cast<PulseAudioOutput*>(self)->reportStopped();
    }

    static void onStreamState(pa_stream* stream, void* self)
    {
        auto* output = static_cast<PulseAudioOutput*>(self);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            output->fail();
            break;
        default:
            break;
        }
        pa_threaded_mainloop_signal(output->m_loop, 0);
    }

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    std::deque<QByteArray> m_pending;
    std::vector<char> m_scaled;  // what is written when the volume is below 100
    size_t m_headOffset = 0;
    bool m_started = false;
    bool m_stopping = false;
    bool m_drainAsked = false;
    bool m_broken = false;
    bool m_openTimedOut = false;
    std::function<void()> m_stopped;
};

} // namespace

std::unique_ptr<AudioOutput> makeAudioOutput()
{
    return std::make_unique<PulseAudioOutput>();
}

} // namespace orvanne
