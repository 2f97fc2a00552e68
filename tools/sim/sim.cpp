// glimmerlink-sim: a stand-in for the game's window. It shows the add-on's grid in the top of an
// X11 window that the companion takes for the game (title "World of Warcraft", class "Wow.exe")
// and steps through a script of game states and events. See the README for the options.

#include "tools/painter/painter.h"
#include "tools/sim/script.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

using namespace glimmerlink;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    sim::Script script;
    bool loop = false;
    bool hidden = false;
    int width = 1280;
    int height = 800;
    double pitch = 4;
    QString title;
    QString wmClass;
};

template<typename T>
std::unique_ptr<T, decltype(&std::free)> own(T* reply)
{
    return {reply, &std::free};
}

class SimWindow {
public:
    explicit SimWindow(const Options& options) : m_options(options), m_width(options.width), m_height(options.height) {}
    ~SimWindow()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    bool open()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return false;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        if (screen->root_depth != 24 && screen->root_depth != 32)
            return false;  // the painter's pixels are 32-bit BGRA
        m_window = xcb_generate_id(m_connection);
        m_gc = xcb_generate_id(m_connection);
        const uint32_t values[] = {screen->black_pixel,
                                   XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, uint16_t(m_width),
                          uint16_t(m_height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        xcb_create_gc(m_connection, m_gc, m_window, 0, nullptr);
        const QByteArray title = m_options.title.toUtf8();
        const QByteArray wmClass = m_options.wmClass.toUtf8() + '\0' + m_options.wmClass.toUtf8() + '\0';
        setProperty(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
        setProperty(atom("_NET_WM_NAME"), atom("UTF8_STRING"), title);
        setProperty(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass);
        m_protocols = atom("WM_PROTOCOLS");
        m_delete = atom("WM_DELETE_WINDOW");
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, m_protocols, XCB_ATOM_ATOM, 32, 1, &m_delete);
        if (!m_options.hidden)
            xcb_map_window(m_connection, m_window);
        return !xcb_connection_has_error(m_connection);
    }

    uint32_t id() const { return m_window; }
    int fd() const { return xcb_get_file_descriptor(m_connection); }

    void show(const sim::Scene& scene)
    {
        m_scene = scene;
        m_scene.fields.seq = (m_scene.fields.seq + 1) % 0x10000;
        paint();
    }

    // False once the window was closed or the X server went away.
    bool takeEvents()
    {
        bool repaint = false;
        while (auto event = own(xcb_poll_for_event(m_connection))) {
            switch (event->response_type & 0x7f) {
            case XCB_EXPOSE:
                repaint = true;
                break;
            case XCB_CONFIGURE_NOTIFY: {
                const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event.get());
                if (configure->width != m_width || configure->height != m_height) {
                    m_width = configure->width;
                    m_height = configure->height;
                    repaint = true;
                }
                break;
            }
            case XCB_CLIENT_MESSAGE: {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event.get());
                if (message->type == m_protocols && message->data.data32[0] == m_delete)
                    return false;
                break;
            }
            default:
                break;
            }
        }
        if (repaint)
            paint();
        return !xcb_connection_has_error(m_connection);
    }

private:
    xcb_atom_t atom(const char* name)
    {
        auto reply = own(xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    void setProperty(xcb_atom_t name, xcb_atom_t type, const QByteArray& value)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, name, type, 8, uint32_t(value.size()),
                            value.constData());
    }

    // Draws the whole window: game-like scenery with the grid in its top left corner.
    void paint()
    {
        painter::Image image = painter::Image::blank(m_width, m_height, painter::Background::scene, 7);
        painter::Style style;
        style.pitch = m_options.pitch;
        painter::paint(image, painter::encode(m_scene.fields), m_scene.bars, style);
        // Sent in bands that fit the server's largest request.
        const uint64_t maxBytes = uint64_t(xcb_get_maximum_request_length(m_connection)) * 4 - 64;
        const int64_t rowsPerBand = std::max<int64_t>(1, int64_t(maxBytes / uint64_t(image.bytesPerRow)));
        for (int64_t top = 0; top < image.height; top += rowsPerBand) {
            const int64_t rows = std::min(rowsPerBand, image.height - top);
            xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, m_gc, uint16_t(image.width),
                          uint16_t(rows), 0, int16_t(top), 0, 24, uint32_t(rows * image.bytesPerRow),
                          image.pixels.data() + top * image.bytesPerRow);
        }
        xcb_flush(m_connection);
    }

    const Options& m_options;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
    xcb_gcontext_t m_gc = 0;
    xcb_atom_t m_protocols = XCB_ATOM_NONE;
    xcb_atom_t m_delete = XCB_ATOM_NONE;
    int m_width;
    int m_height;
    sim::Scene m_scene;
};

std::optional<Options> parse(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A simulated game window showing the add-on's grid."));
    parser.addHelpOption();
    const QCommandLineOption script(QStringLiteral("script"), QStringLiteral("Play this script instead of the built-in session."), QStringLiteral("file"));
    const QCommandLineOption loop(QStringLiteral("loop"), QStringLiteral("Start the script again when it ends."));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Window size (default 1280x800)."), QStringLiteral("WxH"), QStringLiteral("1280x800"));
    const QCommandLineOption pitch(QStringLiteral("pitch"), QStringLiteral("Grid cell size in pixels (default 4)."), QStringLiteral("px"), QStringLiteral("4"));
    const QCommandLineOption hidden(QStringLiteral("hidden"), QStringLiteral("Create the window without showing it."));
    const QCommandLineOption title(QStringLiteral("title"), QStringLiteral("Window title (default \"World of Warcraft\")."), QStringLiteral("text"), QStringLiteral("World of Warcraft"));
    const QCommandLineOption wmClass(QStringLiteral("class"), QStringLiteral("Window class (default Wow.exe)."), QStringLiteral("name"), QStringLiteral("Wow.exe"));
    parser.addOptions({script, loop, size, pitch, hidden, title, wmClass});
    parser.process(app);

    const auto fail = [](const QString& message) -> std::optional<Options> {
        std::fprintf(stderr, "glimmerlink-sim: %s\n", qPrintable(message));
        return std::nullopt;
    };
    Options options;
    options.loop = parser.isSet(loop);
    options.hidden = parser.isSet(hidden);
    options.title = parser.value(title);
    options.wmClass = parser.value(wmClass);
    const QStringList dimensions = parser.value(size).split(u'x');
    bool wide = false, high = false;
    if (dimensions.size() == 2) {
        options.width = dimensions[0].toInt(&wide);
        options.height = dimensions[1].toInt(&high);
    }
    if (!wide || !high || options.width < 1 || options.height < 1 || options.width > 8192 || options.height > 8192)
        return fail(QStringLiteral("--size wants WIDTHxHEIGHT, each 1 to 8192"));
    bool ok = false;
    options.pitch = parser.value(pitch).toDouble(&ok);
    if (!ok || options.pitch < 1.5 || options.pitch > 100)
        return fail(QStringLiteral("--pitch wants a cell size of 1.5 to 100 pixels"));

    auto loaded = sim::loadScript(parser.isSet(script) ? parser.value(script) : QString());
    if (const auto* error = std::get_if<QString>(&loaded))
        return fail(*error);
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
    SimWindow window(*options);
    if (!window.open()) {
        std::fprintf(stderr, "glimmerlink-sim: cannot open a window on the X server \"%s\"\n", qgetenv("DISPLAY").constData());
        return 1;
    }
    sim::Scene scene;
    const auto& steps = options->script.steps;
    // A script without a pause would replay itself without end: it is shown once.
    const bool loop = options->loop && std::any_of(steps.begin(), steps.end(), [](const sim::Step& step) {
        return step.kind == sim::Step::Kind::wait && step.seconds > 0;
    });
    size_t next = 0;
    bool announced = false;
    Clock::time_point until = Clock::now();
    while (true) {
        // Run every step up to the next wait, then show the result.
        bool changed = false;
        while (Clock::now() >= until && (next < steps.size() || loop)) {
            if (next == steps.size())
                next = 0;
            const sim::Step& step = steps[next++];
            if (step.kind == sim::Step::Kind::wait)
                until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step.seconds));
            else {
                sim::apply(step, scene);  // checked when the script was read
                changed = true;
            }
        }
        if (changed || !announced)
            window.show(scene);
        if (!announced) {
            // The window's id tells a caller that the window shows the script's first scene,
            // and which window it is.
            std::printf("%u\n", window.id());
            std::fflush(stdout);
            announced = true;
        }
        const bool waiting = next < steps.size() || loop;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd fd{window.fd(), POLLIN, 0};
        poll(&fd, 1, waiting ? int(std::clamp<long long>(left, 0, 1000)) : 1000);
        if (!window.takeEvents())
            return 0;
    }
}
