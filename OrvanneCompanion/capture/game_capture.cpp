#include "OrvanneCompanion/capture/game_capture.h"

#include <QObject>
#include <QTimer>

namespace orvanne {

// Everything here runs on the capture thread: the source, the stream and both timers.
class GameCapture::Loop : public QObject {
public:
    explicit Loop(GameCapture& owner) : m_owner(owner) {}

    void begin()
    {
        m_source = m_owner.m_makeSource();
        m_check.setInterval(m_owner.m_timing.check);
        m_frame.setInterval(m_owner.m_timing.frame);
        m_frame.setTimerType(Qt::PreciseTimer);
        connect(&m_check, &QTimer::timeout, this, &Loop::check);
        connect(&m_frame, &QTimer::timeout, this, &Loop::grab);
        m_check.start();
        check();
    }

    void end()
    {
        m_check.stop();
        m_frame.stop();
        m_stream.reset();
        m_source.reset();
        m_added.reset();
    }

    void replaceAdded(std::shared_ptr<WindowSource> source)
    {
        if (m_stream && m_stream->origin().kind == CaptureOrigin::Kind::screenShare) {
            m_stream.reset();
            m_frame.stop();
            m_owner.onSource(std::nullopt);
        }
        m_added = std::move(source);
        check();
    }

private:
    void check()
    {
        // Asked of both, so that each notices its own service coming and going.
        const bool added = m_added && m_added->permitted();
        const bool permitted = m_source->permitted() || added;
        m_owner.onPermission(permitted);
        if (!permitted || m_stream)
            return;
        m_stream = m_source->openGame();
        if (!m_stream && added)
            m_stream = m_added->openGame();
        if (!m_stream) {
            m_owner.onGone();
            return;
        }
        m_owner.onSource(m_stream->origin());
        m_frame.start();
        grab();
    }

    // The frame is delivered from inside the read, so the receiver works on the shared memory
    // the server wrote into. A receiver slower than the frame interval simply gets fewer frames:
    // the timer does not queue up missed ticks, and each read takes the strip as it is now.
    void grab()
    {
        if (!m_stream)
            return;
        if (m_stream->capture(m_owner.onFrame) == StripStream::Result::gone) {
            m_stream.reset();
            m_frame.stop();
            m_owner.onSource(std::nullopt);
            m_owner.onGone();
        }
    }

    GameCapture& m_owner;
    std::unique_ptr<WindowSource> m_source;
    std::shared_ptr<WindowSource> m_added;
    std::unique_ptr<StripStream> m_stream;
    // Children, so that they move to the capture thread with the loop.
    QTimer m_check{this};
    QTimer m_frame{this};
};

GameCapture::GameCapture() : GameCapture(&WindowSource::platform) {}

GameCapture::GameCapture(std::function<std::unique_ptr<WindowSource>()> makeSource)
    : GameCapture(std::move(makeSource), Timing{})
{
}

GameCapture::GameCapture(std::function<std::unique_ptr<WindowSource>()> makeSource, Timing timing)
    : m_makeSource(std::move(makeSource)), m_timing(timing)
{
    m_queue.setObjectName(QStringLiteral("tarsel.companion.capture"));
}

GameCapture::~GameCapture()
{
    if (m_loop) {
        QMetaObject::invokeMethod(m_loop.get(), [this] { m_loop->end(); }, Qt::BlockingQueuedConnection);
        m_queue.quit();
        m_queue.wait();
        m_loop.reset();
    }
}

void GameCapture::start()
{
    if (m_running)
        return;
    m_running = true;
    m_loop = std::make_unique<Loop>(*this);
    m_loop->moveToThread(&m_queue);
    m_queue.start();
    QMetaObject::invokeMethod(m_loop.get(), [this, added = std::move(m_added)] {
        m_loop->begin();
        if (added)
            m_loop->replaceAdded(added);
    }, Qt::QueuedConnection);
}

void GameCapture::addSource(std::unique_ptr<WindowSource> source)
{
    std::shared_ptr<WindowSource> shared = std::move(source);
    if (!m_loop) {
        m_added = std::move(shared);
        return;
    }
    QMetaObject::invokeMethod(m_loop.get(), [this, shared] { m_loop->replaceAdded(shared); }, Qt::QueuedConnection);
}

}  // namespace orvanne
