// glimmerlink-pwsource: a stand-in for a compositor's PipeWire video node (gamescope, a desktop
// portal's screen cast). It publishes a Video/Source node in BGRx showing the add-on's grid, as
// the game would, and steps through a sim script. The knobs reproduce what real producers do
// that a consumer must cope with:
//   --variable        announce a variable framerate (0/1), as compositor nodes do
//   --stride0         leave the chunk's stride at 0, as some producers do
//   --corrupt-every N flag every Nth buffer as corrupted and fill it with a different scene
//   --frames N        send N frames, then stay quiet without going away (frames only on change)
// It prints "node ID" once the node exists and runs until SIGTERM or SIGINT.

#include "tools/painter/painter.h"
#include "tools/sim/script.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/buffers.h>
#include <spa/pod/builder.h>
#include <spa/buffer/meta.h>
#include <spa/utils/result.h>

#include <csignal>
#include <cstdio>
#include <cstring>

using namespace glimmerlink;

namespace {

struct Options {
    QString name = QStringLiteral("glimmerlink-pwsource");
    int width = 1280;
    int height = 800;
    double pitch = 4;
    int fps = 30;
    bool variable = false;
    bool stride0 = false;
    int corruptEvery = 0;
    long frames = -1;
    sim::Script script;
};

class Producer {
public:
    explicit Producer(const Options& options) : m_options(options) {}

    int run()
    {
        m_loop = pw_main_loop_new(nullptr);
        if (!m_loop)
            return 1;
        pw_loop* loop = pw_main_loop_get_loop(m_loop);
        pw_loop_add_signal(loop, SIGINT, &Producer::onSignal, this);
        pw_loop_add_signal(loop, SIGTERM, &Producer::onSignal, this);

        const QByteArray name = m_options.name.toUtf8();
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                                 PW_KEY_MEDIA_CATEGORY, "Source", PW_KEY_NODE_NAME, name.constData(),
                                                 PW_KEY_NODE_DESCRIPTION, name.constData(), nullptr);
        m_stream = pw_stream_new_simple(loop, name.constData(), props, &streamEvents, this);
        if (!m_stream)
            return 1;

        uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_video_info_raw info{};
        info.format = SPA_VIDEO_FORMAT_BGRx;
        info.size = SPA_RECTANGLE(uint32_t(m_options.width), uint32_t(m_options.height));
        info.framerate = m_options.variable ? SPA_FRACTION(0, 1) : SPA_FRACTION(uint32_t(m_options.fps), 1);
        const spa_pod* params[1] = {spa_format_video_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
        if (pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                              pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1)
            < 0)
            return 1;

        m_timer = pw_loop_add_timer(loop, &Producer::onTimer, this);
        timespec first{0, 1};
        timespec interval{0, long(1000000000L / std::max(1, m_options.fps))};
        pw_loop_update_timer(loop, m_timer, &first, &interval, false);

        pw_main_loop_run(m_loop);
        pw_stream_destroy(m_stream);
        pw_main_loop_destroy(m_loop);
        return 0;
    }

private:
    static void onSignal(void* data, int) { pw_main_loop_quit(static_cast<Producer*>(data)->m_loop); }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*)
    {
        auto* self = static_cast<Producer*>(data);
        if (state >= PW_STREAM_STATE_PAUSED && !self->m_announced) {
            self->m_announced = true;
            std::printf("node %u\n", pw_stream_get_node_id(self->m_stream));
            std::fflush(stdout);
        }
    }

    static void onParamChanged(void* data, uint32_t id, const spa_pod* param)
    {
        auto* self = static_cast<Producer*>(data);
        if (id != SPA_PARAM_Format || !param)
            return;
        const int stride = self->m_options.width * 4;
        uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[2];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
            SPA_POD_Int(stride * self->m_options.height), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        pw_stream_update_params(self->m_stream, params, 2);
    }

    static void onTimer(void* data, uint64_t)
    {
        auto* self = static_cast<Producer*>(data);
        self->advanceScript();
        if (self->m_options.frames >= 0 && self->m_sent >= self->m_options.frames)
            return;
        if (pw_stream_get_state(self->m_stream, nullptr) == PW_STREAM_STATE_STREAMING)
            pw_stream_trigger_process(self->m_stream);
    }

    static void onProcess(void* data)
    {
        auto* self = static_cast<Producer*>(data);
        pw_buffer* b = pw_stream_dequeue_buffer(self->m_stream);
        if (!b)
            return;
        spa_buffer* buf = b->buffer;
        spa_data& d = buf->datas[0];
        const bool corrupt = self->m_options.corruptEvery > 0 && (self->m_sent + 1) % self->m_options.corruptEvery == 0;
        const painter::Image& image = corrupt ? self->m_corrupt : self->m_image;
        const size_t bytes = size_t(image.bytesPerRow) * size_t(image.height);
        if (d.data && d.maxsize >= bytes) {
            std::memcpy(d.data, image.pixels.data(), bytes);
            d.chunk->offset = 0;
            d.chunk->size = uint32_t(bytes);
            d.chunk->stride = self->m_options.stride0 ? 0 : int32_t(image.bytesPerRow);
            d.chunk->flags = 0;
        }
        if (auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)))) {
            header->flags = corrupt ? SPA_META_HEADER_FLAG_CORRUPTED : 0;
            header->seq = uint64_t(self->m_sent);
            header->pts = -1;
            header->offset = 0;
            header->dts_offset = 0;
        }
        ++self->m_sent;
        pw_stream_queue_buffer(self->m_stream, b);
    }

    // Applies the script's steps up to the next wait, repainting when the scene changed.
    void advanceScript()
    {
        const auto now = std::chrono::steady_clock::now();
        if (m_image.pixels.empty()) {
            m_corruptScene.fields.level = 99;
            m_corruptScene.fields.zone = QStringLiteral("Corrupted");
            m_corrupt = paint(m_corruptScene);
        }
        bool changed = m_image.pixels.empty();
        while (m_step < m_options.script.steps.size() && now >= m_resume) {
            const sim::Step& step = m_options.script.steps[m_step++];
            if (step.kind == sim::Step::Kind::wait) {
                m_resume = now + std::chrono::microseconds(int64_t(step.seconds * 1e6));
                break;
            }
            sim::apply(step, m_scene);
            changed = true;
        }
        if (changed) {
            m_scene.fields.seq = (m_scene.fields.seq + 1) % 0x10000;
            m_image = paint(m_scene);
        }
    }

    painter::Image paint(const sim::Scene& scene) const
    {
        painter::Image image = painter::Image::blank(m_options.width, m_options.height, painter::Background::scene, 7);
        painter::Style style;
        style.pitch = m_options.pitch;
        painter::paint(image, painter::encode(scene.fields), scene.bars, style);
        return image;
    }

    static constexpr pw_stream_events streamEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = &Producer::onStateChanged;
        events.param_changed = &Producer::onParamChanged;
        events.process = &Producer::onProcess;
        return events;
    }();

    const Options& m_options;
    pw_main_loop* m_loop = nullptr;
    pw_stream* m_stream = nullptr;
    spa_source* m_timer = nullptr;
    bool m_announced = false;
    long m_sent = 0;
    size_t m_step = 0;
    std::chrono::steady_clock::time_point m_resume{};
    sim::Scene m_scene;
    sim::Scene m_corruptScene;
    painter::Image m_image;
    painter::Image m_corrupt;
};

std::optional<Options> parse(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A PipeWire video node showing the add-on's grid."));
    parser.addHelpOption();
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("The node's name."), QStringLiteral("name"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Frame size WxH (1280x800)."), QStringLiteral("size"));
    const QCommandLineOption pitch(QStringLiteral("pitch"), QStringLiteral("Cell size in pixels (4)."), QStringLiteral("px"));
    const QCommandLineOption fps(QStringLiteral("fps"), QStringLiteral("Frames a second sent (30)."), QStringLiteral("n"));
    const QCommandLineOption variable(QStringLiteral("variable"), QStringLiteral("Announce a variable framerate (0/1)."));
    const QCommandLineOption stride0(QStringLiteral("stride0"), QStringLiteral("Leave every chunk's stride at 0."));
    const QCommandLineOption corrupt(QStringLiteral("corrupt-every"), QStringLiteral("Flag every Nth buffer as corrupted."), QStringLiteral("n"));
    const QCommandLineOption frames(QStringLiteral("frames"), QStringLiteral("Send this many frames, then stay quiet."), QStringLiteral("n"));
    const QCommandLineOption script(QStringLiteral("script"), QStringLiteral("A glimmerlink-sim script (default: the built-in session)."), QStringLiteral("file"));
    parser.addOptions({name, size, pitch, fps, variable, stride0, corrupt, frames, script});
    parser.process(app);

    Options options;
    if (parser.isSet(name))
        options.name = parser.value(name);
    if (parser.isSet(size)) {
        const QStringList parts = parser.value(size).split(QLatin1Char('x'));
        if (parts.size() != 2 || parts[0].toInt() < 16 || parts[1].toInt() < 16)
            return std::nullopt;
        options.width = parts[0].toInt();
        options.height = parts[1].toInt();
    }
    if (parser.isSet(pitch))
        options.pitch = parser.value(pitch).toDouble();
    if (parser.isSet(fps))
        options.fps = std::clamp(parser.value(fps).toInt(), 1, 240);
    options.variable = parser.isSet(variable);
    options.stride0 = parser.isSet(stride0);
    if (parser.isSet(corrupt))
        options.corruptEvery = std::max(0, parser.value(corrupt).toInt());
    if (parser.isSet(frames))
        options.frames = parser.value(frames).toLong();
    auto loaded = sim::loadScript(parser.isSet(script) ? parser.value(script) : QString());
    if (const auto* error = std::get_if<QString>(&loaded)) {
        std::fprintf(stderr, "glimmerlink-pwsource: %s\n", qPrintable(*error));
        return std::nullopt;
    }
    options.script = std::get<sim::Script>(std::move(loaded));
    return options;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto options = parse(app);
    if (!options)
        return 2;
    pw_init(&argc, &argv);
    const int status = Producer(*options).run();
    pw_deinit();
    return status;
}
