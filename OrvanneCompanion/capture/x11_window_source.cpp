// Window capture on X11 and XWayland: XComposite gives each window's own contents even while
// it is covered, and MIT-SHM lets the server write the strip straight into our memory.

#include "OrvanneCompanion/capture/source_chain.h"
#include "OrvanneCompanion/capture/window_source.h"

#include <QByteArrayList>

#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace orvanne {

namespace {

template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template<typename T>
Reply<T> own(T* reply)
{
    return Reply<T>(reply, &std::free);
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    auto reply = own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QByteArray property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    auto reply = own(xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 4096), nullptr));
    if (!reply || reply->format != 8)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

// A shared-memory segment the X server writes images into.
class SharedSegment {
public:
    SharedSegment(xcb_connection_t* c, size_t size) : m_connection(c), m_size(size)
    {
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0)
            return;
        void* address = shmat(id, nullptr, 0);
        if (address != reinterpret_cast<void*>(-1)) {
            m_segment = xcb_generate_id(c);
            xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, m_segment, uint32_t(id), 0));
            if (error) {
                std::free(error);
                shmdt(address);
                m_segment = 0;
            } else {
                m_address = static_cast<uint8_t*>(address);
            }
        }
        // Marked for removal now, so the segment disappears with the last of us and the server.
        shmctl(id, IPC_RMID, nullptr);
    }
    ~SharedSegment()
    {
        if (!m_address)
            return;
        xcb_shm_detach(m_connection, m_segment);
        xcb_flush(m_connection);
        shmdt(m_address);
    }
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;

    bool valid() const { return m_address != nullptr; }
    size_t size() const { return m_size; }
    uint32_t segment() const { return m_segment; }
    const uint8_t* data() const { return m_address; }

private:
    xcb_connection_t* m_connection;
    size_t m_size;
    uint32_t m_segment = 0;
    uint8_t* m_address = nullptr;
};

// Streams keep the connection alive even when the source has moved on to a new one.
using Connection = std::shared_ptr<xcb_connection_t>;

class X11StripStream final : public StripStream {
public:
    X11StripStream(Connection connection, xcb_window_t window, int64_t width, int64_t height, double scale)
        : m_keep(std::move(connection)), m_connection(m_keep.get()), m_window(window), m_width(width),
          m_height(height), m_scale(scale)
    {
    }
    ~X11StripStream() override
    {
        if (xcb_connection_has_error(m_connection))
            return;
        const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(m_connection, m_window, XCB_CW_EVENT_MASK, &none);
        xcb_composite_unredirect_window(m_connection, m_window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        xcb_flush(m_connection);
    }

    bool begin()
    {
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        if (!check(xcb_change_window_attributes_checked(m_connection, m_window, XCB_CW_EVENT_MASK, &mask)))
            return false;
        // Automatic redirection keeps the window on screen as before while the server also keeps
        // its contents in an off-screen pixmap of its own, which is what makes covered windows
        // readable. Several clients may redirect one window this way.
        return check(xcb_composite_redirect_window_checked(m_connection, m_window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    }

    Result capture(const std::function<void(const glimmerlink::Frame&)>& deliver) override
    {
        if (!takeEvents())
            return Result::gone;
        const int64_t stripHeight = GameWindow::stripHeight(m_height, m_scale);
        if (m_width <= 0 || stripHeight <= 0)
            return Result::skipped;
        const size_t bytes = size_t(m_width) * size_t(stripHeight) * 4;
        if (!m_segment || m_segment->size() < bytes) {
            m_segment = std::make_unique<SharedSegment>(m_connection, bytes);
            if (!m_segment->valid()) {
                m_segment.reset();
                return Result::skipped;
            }
        }
        // The window's pixmap is named afresh for every frame: a full-screen XWayland client
        // flips between buffers, and a pixmap named earlier keeps showing the old one.
        const xcb_pixmap_t pixmap = xcb_generate_id(m_connection);
        xcb_composite_name_window_pixmap(m_connection, m_window, pixmap);
        auto reply = own(xcb_shm_get_image_reply(
            m_connection,
            xcb_shm_get_image(m_connection, pixmap, 0, 0, uint16_t(m_width), uint16_t(stripHeight), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment->segment(), 0),
            nullptr));
        xcb_free_pixmap(m_connection, pixmap);
        xcb_flush(m_connection);
        if (!reply || reply->size < bytes)
            return Result::skipped;  // unmapped for a moment, or resized under us
        const auto frame = glimmerlink::Frame::make(m_width, stripHeight, m_width * 4,
                                                    std::span(m_segment->data(), bytes));
        if (!frame)
            return Result::skipped;
        deliver(*frame);
        return Result::frame;
    }

private:
    bool check(xcb_void_cookie_t cookie)
    {
        xcb_generic_error_t* error = xcb_request_check(m_connection, cookie);
        std::free(error);
        return error == nullptr;
    }

    // Follows the window's size and notices its end; false once it is gone.
    bool takeEvents()
    {
        if (xcb_connection_has_error(m_connection))
            return false;
        while (auto event = own(xcb_poll_for_event(m_connection))) {
            switch (event->response_type & 0x7f) {
            case XCB_CONFIGURE_NOTIFY: {
                auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event.get());
                if (configure->window == m_window) {
                    m_width = configure->width;
                    m_height = configure->height;
                }
                break;
            }
            case XCB_DESTROY_NOTIFY:
                if (reinterpret_cast<xcb_destroy_notify_event_t*>(event.get())->window == m_window)
                    return false;
                break;
            default:
                break;  // errors of our own unchecked requests, e.g. a pixmap freed twice
            }
        }
        return !xcb_connection_has_error(m_connection);
    }

    Connection m_keep;
    xcb_connection_t* m_connection;
    xcb_window_t m_window;
    int64_t m_width;
    int64_t m_height;
    double m_scale;
    std::unique_ptr<SharedSegment> m_segment;  // declared last: detached before the connection goes
};

class X11WindowSource final : public WindowSource {
public:
    ~X11WindowSource() override { disconnect(); }

    bool permitted() override { return connected(); }

    double scale() override
    {
        if (!connected())
            return 1.0;
        // The desktop's scale is what it tells toolkits through Xft.dpi; 96 dpi is one.
        const QByteArray resources = property(m_connection, m_root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING);
        for (const QByteArray& line : resources.split('\n')) {
            if (!line.startsWith("Xft.dpi:"))
                continue;
            bool ok = false;
            const double dpi = line.mid(8).trimmed().toDouble(&ok);
            if (ok && dpi >= 96.0)
                return dpi / 96.0;
        }
        return 1.0;
    }

    std::vector<WindowInfo> windows() override
    {
        std::vector<WindowInfo> found;
        if (connected())
            collect(m_root, 0, found);
        return found;
    }

    std::unique_ptr<StripStream> open(const WindowInfo& window) override
    {
        if (!connected() || !m_composite || !m_shm)
            return nullptr;
        const auto xid = xcb_window_t(window.id);
        auto geometry = own(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, xid), nullptr));
        if (!geometry || !readableDepth(geometry->depth))
            return nullptr;
        auto stream = std::make_unique<X11StripStream>(m_keep, xid, geometry->width, geometry->height, scale());
        if (!stream->begin())
            return nullptr;
        return stream;
    }

private:
    bool connected()
    {
        if (m_connection && !xcb_connection_has_error(m_connection))
            return true;
        disconnect();
        int screenNumber = 0;
        m_keep = Connection(xcb_connect(nullptr, &screenNumber), &xcb_disconnect);
        m_connection = m_keep.get();
        if (xcb_connection_has_error(m_connection)) {
            disconnect();
            return false;
        }
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        m_root = screens.data->root;
        m_wmClass = XCB_ATOM_WM_CLASS;
        m_netWmName = internAtom(m_connection, "_NET_WM_NAME");
        m_utf8 = internAtom(m_connection, "UTF8_STRING");
        auto composite = own(xcb_composite_query_version_reply(
            m_connection, xcb_composite_query_version(m_connection, 0, 2), nullptr));
        // Naming a window's pixmap needs version 0.2.
        m_composite = composite && (composite->major_version > 0 || composite->minor_version >= 2);
        auto shm = own(xcb_shm_query_version_reply(m_connection, xcb_shm_query_version(m_connection), nullptr));
        m_shm = shm != nullptr;
        return true;
    }

    void disconnect()
    {
        m_keep.reset();
        m_connection = nullptr;
    }

    // The frame handed on is BGRA in memory: 32 bits a pixel, least significant byte first,
    // blue in the low byte. That is how every X server on a little-endian machine stores
    // 24- and 32-bit windows; anything else is refused rather than misread.
    bool readableDepth(uint8_t depth) const
    {
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
            return false;
        for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
            if (formats.data->depth == depth)
                return formats.data->bits_per_pixel == 32 && (depth == 24 || depth == 32);
        }
        return false;
    }

    // Client windows are the root's children, or, under a reparenting window manager, inside
    // the frames it wraps around them: whatever carries a class or a name is a client.
    void collect(xcb_window_t parent, int depth, std::vector<WindowInfo>& found)
    {
        auto tree = own(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, parent), nullptr));
        if (!tree)
            return;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        for (int i = 0; i < count; ++i) {
            const xcb_window_t child = children[i];
            const QByteArray wmClass = property(m_connection, child, m_wmClass, XCB_ATOM_STRING);
            QByteArray title = property(m_connection, child, m_netWmName, m_utf8);
            if (title.isEmpty())
                title = property(m_connection, child, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
            if (wmClass.isEmpty() && title.isEmpty()) {
                if (depth < 2)
                    collect(child, depth + 1, found);
                continue;
            }
            auto attributes = own(xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, child), nullptr));
            auto geometry = own(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, child), nullptr));
            if (!attributes || !geometry || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
                continue;
            const QList<QByteArray> names = wmClass.split('\0');
            WindowInfo info;
            info.id = child;
            info.title = QString::fromUtf8(title);
            info.instance = names.size() > 0 ? QString::fromUtf8(names[0]) : QString();
            info.className = names.size() > 1 ? QString::fromUtf8(names[1]) : QString();
            info.width = geometry->width;
            info.height = geometry->height;
            info.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            found.push_back(info);
        }
    }

    Connection m_keep;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_wmClass = XCB_ATOM_NONE;
    xcb_atom_t m_netWmName = XCB_ATOM_NONE;
    xcb_atom_t m_utf8 = XCB_ATOM_NONE;
    bool m_composite = false;
    bool m_shm = false;
};

}  // namespace

std::unique_ptr<WindowSource> x11WindowSource()
{
    return std::make_unique<X11WindowSource>();
}

}  // namespace orvanne
