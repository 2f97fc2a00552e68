// Wayland: Qt's Wayland client passes XDG_ACTIVATION_TOKEN to the compositor with its next
// activation request (and clears it), so setting it before the request is the whole job.
//
// X11: Qt reads a startup id only from its own start-up environment, so for a token that arrives
// later the window gets it by hand, as the startup-notification and EWMH specifications say:
// the id in _NET_STARTUP_ID on the window, an activation request stamped with the launch's user
// time (the window manager compares it with the user's last input), and the "remove" message
// that ends the launcher's busy feedback.

#include "OrvanneCompanion/ui/window_activation.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace orvanne {

namespace {

class X11 {
public:
    X11() : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~X11() { xcb_disconnect(m_connection); }
    X11(const X11&) = delete;
    X11& operator=(const X11&) = delete;

    [[nodiscard]] bool ok() const { return m_root != XCB_WINDOW_NONE; }

    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return found;
    }

    void setStartupId(xcb_window_t window, const QByteArray& id)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_STARTUP_ID"), atom("UTF8_STRING"),
                            8, uint32_t(id.size()), id.constData());
    }

    void activate(xcb_window_t window, quint32 time)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 1;  // source: an application
        event.data.data32[1] = time;
        event.data.data32[2] = XCB_WINDOW_NONE;
        toRoot(event);
    }

    // A startup-notification message: 20-byte pieces of the text and its terminating zero, on
    // a window of our own, the first piece typed _NET_STARTUP_INFO_BEGIN.
    void startupMessage(const QByteArray& text)
    {
        const xcb_window_t sender = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, sender, m_root, -100, -100, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const QByteArray message = text + '\0';
        const xcb_atom_t begin = atom("_NET_STARTUP_INFO_BEGIN");
        const xcb_atom_t more = atom("_NET_STARTUP_INFO");
        for (qsizetype at = 0; at < message.size(); at += 20) {
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 8;
            event.window = sender;
            event.type = at == 0 ? begin : more;
            std::memcpy(event.data.data8, message.constData() + at, size_t(std::min<qsizetype>(20, message.size() - at)));
            xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                           reinterpret_cast<const char*>(&event));
        }
        xcb_destroy_window(m_connection, sender);
    }

    void flush() { xcb_flush(m_connection); }

private:
    void toRoot(const xcb_client_message_event_t& event)
    {
        xcb_send_event(m_connection, 0, m_root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = XCB_WINDOW_NONE;
};

}  // namespace

quint32 WindowActivation::startupTime(const QByteArray& startupId)
{
    const qsizetype at = startupId.lastIndexOf("_TIME");
    if (at < 0)
        return 0;
    bool ok = false;
    const quint32 time = startupId.mid(at + 5).toUInt(&ok);
    return ok ? time : 0;
}

void WindowActivation::bringToFront(QWindow& window, const QByteArray& token)
{
    const QString platform = QGuiApplication::platformName();
    if (token.isEmpty() || platform != QLatin1String("xcb")) {
        if (!token.isEmpty() && platform.startsWith(QLatin1String("wayland")))
            qputenv("XDG_ACTIVATION_TOKEN", token);
        window.show();
        window.raise();
        window.requestActivate();
        return;
    }
    // Our own connection: the window's id is the server's, valid on any connection.
    window.show();
    window.raise();
    X11 x;
    if (!x.ok()) {
        window.requestActivate();
        return;
    }
    const auto id = xcb_window_t(window.winId());
    x.setStartupId(id, token);
    x.activate(id, startupTime(token));
    x.startupMessage("remove: ID=\"" + QByteArray(token).replace('\\', "\\\\").replace('"', "\\\"") + '"');
    x.flush();
}

}  // namespace orvanne
