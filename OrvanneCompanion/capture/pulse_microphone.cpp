// The microphone through PulseAudio (also what PipeWire offers to PulseAudio clients).

#include "OrvanneCompanion/capture/microphone.h"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <vector>

namespace orvanne {

namespace {

AudioSource describe(const pa_source_info& info)
{
    SourceFacts facts;
    facts.name = QString::fromUtf8(info.name);
    facts.monitor = info.monitor_of_sink != PA_INVALID_INDEX;
    facts.hardware = (info.flags & PA_SOURCE_HARDWARE) != 0;
    for (const char* key : {PA_PROP_DEVICE_FORM_FACTOR, PA_PROP_DEVICE_BUS, PA_PROP_DEVICE_API}) {
        if (const char* value = pa_proplist_gets(info.proplist, key))
            facts.properties.emplace(QString::fromLatin1(key), QString::fromUtf8(value));
    }
    if (info.active_port) {
        switch (info.active_port->available) {
        case PA_PORT_AVAILABLE_NO: facts.activePort = SourceFacts::Port::unavailable; break;
        case PA_PORT_AVAILABLE_YES: facts.activePort = SourceFacts::Port::available; break;
        default: facts.activePort = SourceFacts::Port::unknown; break;
        }
    }
    return describeSource(facts);
}

struct SourceList {
    std::vector<AudioSource> sources;
    QString defaultSource;
    bool ok = false;
};

// Asks the sound server for its sources and its default one, waiting for the answer.
SourceList listSources()
{
    SourceList list;
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Orvanne Companion");
    const auto state = [&] { return pa_context_get_state(context); };
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        while (state() != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state()))
            pa_mainloop_iterate(loop, 1, nullptr);
    }
    if (state() == PA_CONTEXT_READY) {
        pa_operation* server = pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* data) {
                if (info && info->default_source_name)
                    static_cast<SourceList*>(data)->defaultSource = QString::fromUtf8(info->default_source_name);
            },
            &list);
        pa_operation* sources = pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                if (!eol && info)
                    static_cast<SourceList*>(data)->sources.push_back(describe(*info));
            },
            &list);
        const auto running = [](pa_operation* op) { return op && pa_operation_get_state(op) == PA_OPERATION_RUNNING; };
        while ((running(server) || running(sources)) && state() == PA_CONTEXT_READY)
            pa_mainloop_iterate(loop, 1, nullptr);
        list.ok = server && sources && pa_operation_get_state(server) == PA_OPERATION_DONE
            && pa_operation_get_state(sources) == PA_OPERATION_DONE;
        for (pa_operation* op : {server, sources}) {
            if (op)
                pa_operation_unref(op);
        }
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return list;
}

class PulseMicrophone final : public Microphone {
public:
    explicit PulseMicrophone(pa_simple* stream) : m_stream(stream) {}
    ~PulseMicrophone() override { pa_simple_free(m_stream); }

    bool read(std::span<int16_t> samples) override
    {
        int error = 0;
        return pa_simple_read(m_stream, samples.data(), samples.size_bytes(), &error) >= 0;
    }

private:
    pa_simple* m_stream;
};

}  // namespace

std::optional<QString> Microphone::chosen()
{
    const SourceList list = listSources();
    if (!list.ok)
        return std::nullopt;
    return chooseMicrophone(list.sources, list.defaultSource);
}

std::unique_ptr<Microphone> Microphone::open(int sampleRate)
{
    const auto chosen = Microphone::chosen();
    if (!chosen)
        return nullptr;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(sampleRate), 1};
    // Small fragments, so words reach the recogniser while the player is still speaking.
    pa_buffer_attr attributes;
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = uint32_t(-1);
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(-1);
    attributes.fragsize = uint32_t(pa_usec_to_bytes(50 * PA_USEC_PER_MSEC, &spec));
    const QByteArray device = chosen->toUtf8();
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Orvanne Companion", PA_STREAM_RECORD, device.constData(),
                                      "push-to-talk", &spec, nullptr, &attributes, &error);
    if (!stream)
        return nullptr;
    return std::make_unique<PulseMicrophone>(stream);
}

}  // namespace orvanne
