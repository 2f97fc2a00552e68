// PipeWire back end of the game capture. One thread loop per connection runs PipeWire's side;
// the capture thread takes its lock for every call, so the two never touch the registry or a
// buffer at the same time.
//
// Things real producers do that this has to live with:
// - Compositor nodes announce a variable framerate of 0/1: the framerates we accept start at 0.
// - They send a frame only when the picture changed: the newest buffer is kept until a newer one
//   comes, and a quiet stream is never taken for a gone one.
// - Some leave a chunk's stride at 0: it is then the width's four bytes a pixel.
// - gamescope flags buffers corrupted while it resizes: those are returned unread.
// - A stream that asks the session manager to link it to a node that does not exist yet gets the
//   default video source instead (the webcam). So the stream asks for nothing: once the wanted
//   node exists we link it ourselves through the link factory, which also works where no session
//   manager runs, and a link from any other node makes its frames unwelcome.

#include "OrvanneCompanion/capture/pipewire_source.h"

#include "OrvanneCompanion/common/log.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace orvanne {

namespace {

struct NodeInfo {
    QString name;
    QString serial;
    QString description;
    QString mediaClass;
};

struct LinkInfo {
    uint32_t output = SPA_ID_INVALID;
    uint32_t input = SPA_ID_INVALID;
};

QString prop(const spa_dict* props, const char* key)
{
    const char* value = props ? spa_dict_lookup(props, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

uint32_t idProp(const spa_dict* props, const char* key)
{
    bool ok = false;
    const uint32_t id = prop(props, key).toUInt(&ok);
    return ok ? id : SPA_ID_INVALID;
}

// A thread loop's lock, held for a scope.
class Locked {
public:
    explicit Locked(pw_thread_loop* loop) : m_loop(loop) { pw_thread_loop_lock(m_loop); }
    ~Locked() { pw_thread_loop_unlock(m_loop); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pw_thread_loop* m_loop;
};

constexpr auto roundTripLimit = std::chrono::seconds(2);

}  // namespace


// One connection to a PipeWire daemon, with what its registry says about nodes and links. Owned
// jointly by the source and its streams.
class PipeWireSource::Connection {
public:
    static std::shared_ptr<Connection> open(int fd)
    {
        static std::once_flag once;
        std::call_once(once, [] { pw_init(nullptr, nullptr); });
        auto connection = std::shared_ptr<Connection>(new Connection);
        return connection->start(fd) ? connection : nullptr;
    }

    ~Connection()
    {
        if (m_loop)
            pw_thread_loop_stop(m_loop);
        if (m_registry)
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(m_registry));
        if (m_core)
            pw_core_disconnect(m_core);
        if (m_context)
            pw_context_destroy(m_context);
        if (m_loop)
            pw_thread_loop_destroy(m_loop);
    }

    pw_thread_loop* loop() const { return m_loop; }
    pw_core* core() const { return m_core; }
    // Called with the loop's lock held.
    bool broken() const { return m_broken; }
    const std::map<uint32_t, NodeInfo>& nodes() const { return m_nodes; }
    bool exists(uint32_t id) const { return m_nodes.contains(id); }
    // Whether any link feeds `input` from another node than `output`.
    bool foreignLink(uint32_t output, uint32_t input) const
    {
        return std::any_of(m_links.begin(), m_links.end(), [&](const auto& entry) {
            return entry.second.input == input && entry.second.output != output;
        });
    }

    // Waits until the daemon has answered everything sent before, so the registry is complete.
    // With the loop's lock held.
    bool roundTrip()
    {
        m_pendingSync = pw_core_sync(m_core, PW_ID_CORE, m_pendingSync);
        m_synced = false;
        const auto deadline = std::chrono::steady_clock::now() + roundTripLimit;
        while (!m_synced && !m_broken) {
            const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || pw_thread_loop_timed_wait(m_loop, int(left.count())) != 0)
                break;
        }
        return m_synced && !m_broken;
    }

private:
    Connection() = default;

    bool start(int fd)
    {
        m_loop = pw_thread_loop_new("tarsel.companion.pipewire", nullptr);
        if (!m_loop) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        m_context = pw_context_new(pw_thread_loop_get_loop(m_loop), nullptr, 0);
        if (!m_context || pw_thread_loop_start(m_loop) < 0) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        Locked lock(m_loop);
        // pw_context_connect_fd owns the descriptor from here, failing or not.
        m_core = fd >= 0 ? pw_context_connect_fd(m_context, fd, nullptr, 0) : pw_context_connect(m_context, nullptr, 0);
        if (!m_core)
            return false;
        pw_core_add_listener(m_core, &m_coreHook, &coreEvents, this);
        m_registry = pw_core_get_registry(m_core, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(m_registry, &m_registryHook, &registryEvents, this);
        return roundTrip();
    }

    static void onDone(void* data, uint32_t id, int seq)
    {
        auto* self = static_cast<Connection*>(data);
        if (id == PW_ID_CORE && seq == self->m_pendingSync) {
            self->m_synced = true;
            pw_thread_loop_signal(self->m_loop, false);
        }
    }

    static void onError(void* data, uint32_t id, int, int res, const char* message)
    {
        auto* self = static_cast<Connection*>(data);
        // The daemon went away (EPIPE) or refused us: everything on this connection is over.
        if (id == PW_ID_CORE && (res == -EPIPE || !self->m_synced)) {
            if (!self->m_broken)
                Log::write(QStringLiteral("capture: PipeWire connection lost (%1)").arg(QString::fromUtf8(message)));
            self->m_broken = true;
            pw_thread_loop_signal(self->m_loop, false);
        }
    }

    static void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props)
    {
        auto* self = static_cast<Connection*>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            self->m_nodes[id] = {prop(props, PW_KEY_NODE_NAME), prop(props, PW_KEY_OBJECT_SERIAL),
                                 prop(props, PW_KEY_NODE_DESCRIPTION), prop(props, PW_KEY_MEDIA_CLASS)};
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
            self->m_links[id] = {idProp(props, PW_KEY_LINK_OUTPUT_NODE), idProp(props, PW_KEY_LINK_INPUT_NODE)};
        }
    }

    static void onGlobalRemove(void* data, uint32_t id)
    {
        auto* self = static_cast<Connection*>(data);
        self->m_nodes.erase(id);
        self->m_links.erase(id);
    }

    static constexpr pw_core_events coreEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.done = &Connection::onDone;
        events.error = &Connection::onError;
        return events;
    }();
    static constexpr pw_registry_events registryEvents = [] {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = &Connection::onGlobal;
        events.global_remove = &Connection::onGlobalRemove;
        return events;
    }();

    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_registry* m_registry = nullptr;
    spa_hook m_coreHook{};
    spa_hook m_registryHook{};
    int m_pendingSync = 0;
    bool m_synced = false;
    bool m_broken = false;
    std::map<uint32_t, NodeInfo> m_nodes;
    std::map<uint32_t, LinkInfo> m_links;
};

namespace {

using Connection = PipeWireSource::Connection;

class PipeWireStripStream final : public StripStream {
public:
    PipeWireStripStream(std::shared_ptr<Connection> connection, uint32_t node, CaptureOrigin origin, double scale)
        : m_connection(std::move(connection)), m_node(node), m_origin(std::move(origin)), m_scale(scale),
          m_selfLink(m_origin.kind != CaptureOrigin::Kind::screenShare)
    {
    }

    ~PipeWireStripStream() override
    {
        Locked lock(m_connection->loop());
        if (m_link)
            pw_proxy_destroy(m_link);
        if (m_stream) {
            if (m_held)
                pw_stream_queue_buffer(m_stream, m_held);
            pw_stream_destroy(m_stream);
        }
    }

    CaptureOrigin origin() const override { return m_origin; }

    bool begin()
    {
        Locked lock(m_connection->loop());
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                 PW_KEY_MEDIA_ROLE, "Screen", PW_KEY_NODE_NAME, "orvanne-companion",
                                                 PW_KEY_NODE_DESCRIPTION, "Orvanne Companion", nullptr);
        m_stream = pw_stream_new(m_connection->core(), "orvanne-companion", props);
        if (!m_stream)
            return false;
        pw_stream_add_listener(m_stream, &m_hook, &streamEvents, this);

        uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_rectangle defaultSize = SPA_RECTANGLE(1280, 720);
        const spa_rectangle minSize = SPA_RECTANGLE(1, 1);
        const spa_rectangle maxSize = SPA_RECTANGLE(16384, 16384);
        const spa_fraction defaultRate = SPA_FRACTION(10, 1);
        const spa_fraction minRate = SPA_FRACTION(0, 1);
        const spa_fraction maxRate = SPA_FRACTION(1000, 1);
        // Shared memory only: no modifier is offered, so no DMA-BUF can be negotiated.
        const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)))};
        // On our own daemon the link is ours to make, to the node we were asked for and no other.
        // A portal's remote shows us that one node alone and lets us create nothing but our
        // stream, so there the session manager links it to the node it names.
        if (m_selfLink)
            return pw_stream_connect(m_stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                                     pw_stream_flags(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_DONT_RECONNECT), params, 1)
                >= 0;
        return pw_stream_connect(m_stream, PW_DIRECTION_INPUT, m_node,
                                 pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS
                                                 | PW_STREAM_FLAG_DONT_RECONNECT),
                                 params, 1)
            >= 0;
    }

    Result capture(const std::function<void(const glimmerlink::Frame&)>& deliver) override
    {
        Locked lock(m_connection->loop());
        if (m_gone || m_connection->broken() || !m_connection->exists(m_node))
            return Result::gone;
        const uint32_t self = pw_stream_get_node_id(m_stream);
        if (m_selfLink && !m_link && self != SPA_ID_INVALID)
            link(self);
        // Frames from a node we did not choose are never read.
        if (self == SPA_ID_INVALID || (m_selfLink && m_connection->foreignLink(m_node, self)) || !m_held || m_delivered)
            return Result::skipped;
        const spa_data& data = m_held->buffer->datas[0];
        if (!data.data || !data.chunk || m_width <= 0 || m_height <= 0)
            return Result::skipped;
        const int64_t stride = data.chunk->stride > 0 ? data.chunk->stride : m_width * 4;
        const int64_t rows = GameWindow::stripHeight(m_height, m_scale);
        const uint64_t offset = data.chunk->offset;
        const uint64_t bytes = uint64_t(rows) * uint64_t(stride);
        if (offset > data.maxsize || bytes > data.maxsize - offset)
            return Result::skipped;
        const auto frame = glimmerlink::Frame::make(
            m_width, rows, stride, std::span(static_cast<const uint8_t*>(data.data) + offset, size_t(bytes)));
        if (!frame)
            return Result::skipped;
        m_delivered = true;
        deliver(*frame);
        return Result::frame;
    }

private:
    // Our own link from the wanted node's output to our input, gone with us (no linger).
    void link(uint32_t self)
    {
        pw_properties* props = pw_properties_new(nullptr, nullptr);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", m_node);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", self);
        pw_properties_set(props, PW_KEY_OBJECT_LINGER, "false");
        m_link = static_cast<pw_proxy*>(pw_core_create_object(m_connection->core(), "link-factory",
                                                                PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
        pw_properties_free(props);
        if (!m_link)
            Log::write(QStringLiteral("capture: could not link to the video node"));
    }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
    {
        auto* self = static_cast<PipeWireStripStream*>(data);
        if (state == PW_STREAM_STATE_ERROR) {
            Log::write(QStringLiteral("capture: video stream failed (%1)").arg(QString::fromUtf8(error ? error : "")));
            self->m_gone = true;
        }
    }

    static void onParamChanged(void* data, uint32_t id, const spa_pod* param)
    {
        auto* self = static_cast<PipeWireStripStream*>(data);
        if (id != SPA_PARAM_Format || !param)
            return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0)
            return;
        self->m_width = info.size.width;
        self->m_height = info.size.height;
        if (self->m_held) {
            pw_stream_queue_buffer(self->m_stream, self->m_held);
            self->m_held = nullptr;
        }
        uint8_t buffer[512];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[2];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        pw_stream_update_params(self->m_stream, params, 2);
    }

    // Keeps the newest whole buffer and gives every older one back at once.
    static void onProcess(void* data)
    {
        auto* self = static_cast<PipeWireStripStream*>(data);
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->m_stream)) {
            const auto* header = static_cast<const spa_meta_header*>(
                spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)));
            const spa_chunk* chunk = buffer->buffer->n_datas > 0 ? buffer->buffer->datas[0].chunk : nullptr;
            const bool damaged = (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED))
                || !chunk || (chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
            if (damaged) {
                pw_stream_queue_buffer(self->m_stream, buffer);
                continue;
            }
            if (self->m_held)
                pw_stream_queue_buffer(self->m_stream, self->m_held);
            self->m_held = buffer;
            self->m_delivered = false;
        }
    }

    // Buffers go when the format changes or the producer leaves: never keep one that is gone.
    static void onRemoveBuffer(void* data, pw_buffer* buffer)
    {
        auto* self = static_cast<PipeWireStripStream*>(data);
        if (self->m_held == buffer)
            self->m_held = nullptr;
    }

    static constexpr pw_stream_events streamEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.remove_buffer = &PipeWireStripStream::onRemoveBuffer;
        events.state_changed = &PipeWireStripStream::onStateChanged;
        events.param_changed = &PipeWireStripStream::onParamChanged;
        events.process = &PipeWireStripStream::onProcess;
        return events;
    }();

    std::shared_ptr<Connection> m_connection;
    uint32_t m_node;
    CaptureOrigin m_origin;
    double m_scale;
    bool m_selfLink;
    pw_stream* m_stream = nullptr;
    spa_hook m_hook{};
    pw_proxy* m_link = nullptr;
    pw_buffer* m_held = nullptr;
    bool m_delivered = false;
    bool m_gone = false;
    int64_t m_width = 0;
    int64_t m_height = 0;
};

}  // namespace

PipeWireSource::PipeWireSource(Target target, int fd, double scale)
    : m_target(std::move(target)), m_fd(fd), m_scale(scale)
{
}

PipeWireSource::~PipeWireSource()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::shared_ptr<PipeWireSource::Connection> PipeWireSource::connection()
{
    if (m_connection) {
        Locked lock(m_connection->loop());
        if (!m_connection->broken())
            return m_connection;
    }
    m_connection.reset();
    // A portal's remote can be used once: after it broke there is nothing to go back to.
    int fd = -1;
    if (m_fd >= 0) {
        fd = m_fd;
        m_fd = -1;
    } else if (m_target.nodeId) {
        return nullptr;
    }
    m_connection = Connection::open(fd);
    if (!m_connection && !m_reportedDown) {
        Log::write(QStringLiteral("capture: PipeWire is not running"));
        m_reportedDown = true;
    } else if (m_connection) {
        m_reportedDown = false;
    }
    return m_connection;
}

bool PipeWireSource::permitted()
{
    return connection() != nullptr;
}

std::vector<WindowInfo> PipeWireSource::windows()
{
    std::vector<WindowInfo> found;
    const auto connection = this->connection();
    if (!connection)
        return found;
    Locked lock(connection->loop());
    for (const auto& [id, node] : connection->nodes()) {
        if (!node.mediaClass.startsWith(QLatin1String("Video/Source")))
            continue;
        WindowInfo info;
        info.id = id;
        info.title = node.description;
        info.instance = node.name;
        info.className = node.mediaClass;
        info.viewable = true;
        found.push_back(info);
    }
    return found;
}

std::unique_ptr<StripStream> PipeWireSource::open(const WindowInfo& window)
{
    const auto connection = this->connection();
    if (!connection)
        return nullptr;
    CaptureOrigin origin{m_target.kind, window.instance};
    auto stream = std::make_unique<PipeWireStripStream>(connection, uint32_t(window.id), origin, m_scale);
    if (!stream->begin())
        return nullptr;
    return stream;
}

std::unique_ptr<StripStream> PipeWireSource::openGame()
{
    const auto connection = this->connection();
    if (!connection)
        return nullptr;
    std::optional<WindowInfo> wanted;
    {
        Locked lock(connection->loop());
        // A round trip first, so a node that appeared since the last look is in the registry.
        connection->roundTrip();
        for (const auto& [id, node] : connection->nodes()) {
            const bool named = !node.name.isEmpty() && (m_target.names.contains(node.name) || m_target.names.contains(node.serial));
            if (m_target.nodeId ? id == *m_target.nodeId : named) {
                wanted = WindowInfo{.id = id, .title = node.description, .instance = node.name,
                                    .className = node.mediaClass, .viewable = true};
                break;
            }
        }
    }
    return wanted ? open(*wanted) : nullptr;
}

}  // namespace orvanne
