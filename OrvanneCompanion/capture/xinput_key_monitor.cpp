// Key monitors on X11. The global one reads XInput2 raw key events on the root window: the
// server sends them to every client that asks, whichever window has the focus, so they also
// arrive while the game (under Wine or Proton, on X11 or XWayland) is in front. It announces
// XInput 2.2: from that version on the server keeps sending raw events while another client
// grabs the keyboard (a game in full screen, a menu, a drag), where 2.0 and 2.1 clients get
// nothing. The local one watches the key events Qt delivers to this application's own windows.

#include "OrvanneCompanion/capture/key_monitor.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <utility>

namespace orvanne {

namespace {

// Keysyms of the right-hand modifiers. Layouts with an AltGr key put ISO_Level3_Shift on the
// right Alt key; it is still the key the player means.
uint64_t bitForKeysym(uint32_t keysym)
{
    switch (keysym) {
    case 0xffea:  // Alt_R
    case 0xfe03:  // ISO_Level3_Shift
        return ModifierFlag::rightOption;
    case 0xffec:  // Super_R
        return ModifierFlag::rightCommand;
    case 0xffe4:  // Control_R
        return ModifierFlag::rightControl;
    default:
        return 0;
    }
}

template<typename T>
std::unique_ptr<T, decltype(&std::free)> own(T* reply)
{
    return {reply, &std::free};
}

class XInputKeyMonitor final : public KeyMonitor {
public:
    explicit XInputKeyMonitor(Handler handler) : m_handler(std::move(handler)) {}
    ~XInputKeyMonitor() override
    {
        m_notifier.reset();
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    bool begin()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return false;
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(m_connection, &xcb_input_id);
        if (!extension || !extension->present)
            return false;
        m_opcode = extension->major_opcode;
        auto version = own(xcb_input_xi_query_version_reply(
            m_connection, xcb_input_xi_query_version(m_connection, 2, 2), nullptr));
        if (!version || version->major_version < 2)
            return false;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        struct {
            xcb_input_event_mask_t head;
            uint32_t bits;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
               XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
        xcb_generic_error_t* error
            = xcb_request_check(m_connection, xcb_input_xi_select_events_checked(m_connection, root, 1, &mask.head));
        if (error) {
            std::free(error);
            return false;
        }
        loadKeymap();
        m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { takeEvents(); });
        return true;
    }

private:
    void loadKeymap()
    {
        m_bits.clear();
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        const uint8_t first = setup->min_keycode;
        const int count = setup->max_keycode - first + 1;
        auto map = own(xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, first, uint8_t(count)), nullptr));
        if (!map)
            return;
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(map.get());
        const int perKeycode = map->keysyms_per_keycode;
        for (int i = 0; i < count && perKeycode > 0; ++i) {
            // The first keysym of a key is what the key is, before any shift level or group.
            if (const uint64_t bit = bitForKeysym(keysyms[i * perKeycode]))
                m_bits[uint8_t(first + i)] = bit;
        }
    }

    void takeEvents()
    {
        if (m_stopped)
            return;
        while (auto event = own(xcb_poll_for_event(m_connection))) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_MAPPING_NOTIFY) {
                loadKeymap();
                continue;
            }
            if (type != XCB_GE_GENERIC)
                continue;
            auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event.get());
            if (generic->extension != m_opcode)
                continue;
            if (generic->event_type != XCB_INPUT_RAW_KEY_PRESS && generic->event_type != XCB_INPUT_RAW_KEY_RELEASE)
                continue;
            const auto* key = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event.get());
            const auto found = m_bits.find(uint8_t(key->detail));
            if (found == m_bits.end())
                continue;
            const uint64_t before = m_flags;
            if (generic->event_type == XCB_INPUT_RAW_KEY_PRESS)
                m_flags |= found->second;
            else
                m_flags &= ~found->second;
            if (m_flags != before)
                m_handler(m_flags);
        }
        // The connection broke (the X server went away, or dropped us): its socket stays
        // readable for ever, so the notifier would fire again at once, round after round.
        // Stop listening, and let go of any key we still believed held.
        if (xcb_connection_has_error(m_connection))
            stop();
    }

    void stop()
    {
        m_stopped = true;
        m_notifier->setEnabled(false);
        if (std::exchange(m_flags, 0) != 0)
            m_handler(0);
    }

    Handler m_handler;
    xcb_connection_t* m_connection = nullptr;
    uint8_t m_opcode = 0;
    std::unordered_map<uint8_t, uint64_t> m_bits;  // keycode → its modifier bit
    uint64_t m_flags = 0;
    bool m_stopped = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

class QtKeyMonitor final : public KeyMonitor, public QObject {
public:
    explicit QtKeyMonitor(Handler handler) : m_handler(std::move(handler))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    // Passes every event on unchanged: it only watches.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        // Qt's X11 back end reports the keysym as the native virtual key.
        if (const uint64_t bit = bitForKeysym(key->nativeVirtualKey()); bit && !key->isAutoRepeat()) {
            const uint64_t flags = event->type() == QEvent::KeyPress ? (m_flags | bit) : (m_flags & ~bit);
            if (flags != m_flags) {
                m_flags = flags;
                m_handler(m_flags);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    Handler m_handler;
    uint64_t m_flags = 0;
};

}  // namespace

std::unique_ptr<KeyMonitor> KeyMonitor::global(Handler handler)
{
    auto monitor = std::make_unique<XInputKeyMonitor>(std::move(handler));
    if (!monitor->begin())
        return nullptr;
    return monitor;
}

std::unique_ptr<KeyMonitor> KeyMonitor::local(Handler handler)
{
    if (!QCoreApplication::instance())
        return nullptr;
    return std::make_unique<QtKeyMonitor>(std::move(handler));
}

// On X11 every client may read the whole display's keyboard: there is no trust to ask for.
bool KeyMonitor::trusted()
{
    return true;
}

}  // namespace orvanne
