#include "OrvanneCompanion/capture/listener.h"

#include "OrvanneCompanion/capture/microphone.h"
#include "OrvanneCompanion/ui/strings/localization.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroThread>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace orvanne {

namespace {
// Long enough for a recogniser to finish the last words, short enough not to keep the player waiting.
constexpr auto finalWordsWait = std::chrono::milliseconds(1500);
// Audio is fed in 50 ms pieces: partial words keep up with the speaker.
constexpr int piecesPerSecond = 20;
}  // namespace

// Loading a recogniser's model takes about a second: it happens on the microphone thread as soon
// as talking becomes possible, so that the first press of the key does not freeze the panel.
struct Listener::Loading {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::shared_ptr<Recogniser> recogniser;
};

struct Listener::Turn {
    std::unique_ptr<Microphone> microphone;
    std::atomic<bool> stopping{false};
};

Listener::Listener() : Listener(L::lang()) {}

Listener::Listener(const QString& language, RecogniserFactory makeRecogniser)
    : m_locale(localeFor(language)), m_makeRecogniser(std::move(makeRecogniser))
{
    m_queue.setObjectName(QStringLiteral("tarsel.companion.mic"));
    m_worker = new QObject;
    m_worker->moveToThread(&m_queue);
    connect(&m_queue, &QThread::finished, m_worker, &QObject::deleteLater);
    m_queue.start();
}

void Listener::prepare()
{
    if (m_loading)
        return;
    m_loading = std::make_shared<Loading>();
    QMetaObject::invokeMethod(m_worker, [loading = m_loading, make = m_makeRecogniser, locale = m_locale] {
        std::shared_ptr<Recogniser> recogniser = make(locale);
        const std::lock_guard lock(loading->mutex);
        loading->recogniser = std::move(recogniser);
        loading->finished = true;
        loading->done.notify_all();
    });
}

void Listener::release()
{
    if (!m_loading)
        return;
    // The model goes on the microphone thread, after any load still queued there: the queue
    // then holds the last references, and the freed pages go back to the system at once
    // rather than staying in the allocator's free lists.
    QMetaObject::invokeMethod(m_worker, [loading = std::exchange(m_loading, nullptr),
                                         recogniser = std::exchange(m_recogniser, nullptr)]() mutable {
        recogniser.reset();
        {
            const std::lock_guard lock(loading->mutex);
            loading->recogniser.reset();
        }
        loading.reset();
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    });
}

Listener::~Listener()
{
    if (m_turn)
        m_turn->stopping = true;
    m_queue.quit();
    m_queue.wait();
}

QString Listener::localeFor(const QString& language)
{
    if (language == QLatin1String("zh"))
        return QStringLiteral("zh-CN");
    if (language == QLatin1String("zh-Hant"))
        return QStringLiteral("zh-TW");
    if (language == QLatin1String("ja"))
        return QStringLiteral("ja-JP");
    return QStringLiteral("en-US");
}

QCoro::Task<bool> Listener::authorize()
{
    // Opening the sound server takes a moment: not on the main thread.
    auto found = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<QThread> probe(QThread::create([found] { *found = Microphone::open(16000) != nullptr; }));
    probe->start();
    co_await qCoro(probe.get()).waitForFinished();
    co_return found->load();
}

bool Listener::start()
{
    if (m_turn)
        return true;
    if (!m_recogniser) {
        prepare();
        std::unique_lock lock(m_loading->mutex);
        m_loading->done.wait(lock, [this] { return m_loading->finished; });
        m_recogniser = m_loading->recogniser;
    }
    if (!m_recogniser)
        return false;
    auto turn = std::make_shared<Turn>();
    turn->microphone = Microphone::open(m_recogniser->sampleRate());
    if (!turn->microphone)
        return false;
    m_heard.clear();
    m_turn = turn;
    const QPointer<Listener> self(this);
    QMetaObject::invokeMethod(m_worker, [self, turn, recogniser = m_recogniser] {
        std::vector<int16_t> piece(size_t(recogniser->sampleRate() / piecesPerSecond));
        bool listening = recogniser->begin();
        while (listening && !turn->stopping && turn->microphone->read(piece)) {
            if (const auto words = recogniser->feed(piece)) {
                QMetaObject::invokeMethod(self, [self, turn, words = *words] {
                    if (self)
                        self->partial(turn, words);
                });
            }
        }
        turn->microphone.reset();
        const std::optional<QString> words = listening ? recogniser->finish() : std::nullopt;
        QMetaObject::invokeMethod(self, [self, turn, words] {
            if (self)
                self->finished(turn, words);
        });
    });
    return true;
}

QCoro::Task<QString> Listener::stop()
{
    if (!m_turn)
        co_return QString();
    const std::shared_ptr<Turn> turn = std::exchange(m_turn, nullptr);
    turn->stopping = true;
    m_delivering = turn;
    QTimer::singleShot(finalWordsWait, this, [this, turn] { deliver(turn); });
    co_await qCoro(this, &Listener::delivered);
    co_return m_heard.trimmed();
}

void Listener::partial(const std::shared_ptr<Turn>& turn, const QString& words)
{
    if (turn != m_turn && turn != m_delivering)
        return;
    m_heard = words;
    onPartial(m_heard);
}

void Listener::finished(const std::shared_ptr<Turn>& turn, const std::optional<QString>& words)
{
    if (turn != m_delivering)
        return;  // a turn given up on, or one never stopped (its recording broke off)
    if (words)
        partial(turn, *words);
    deliver(turn);
}

void Listener::deliver(const std::shared_ptr<Turn>& turn)
{
    if (turn != m_delivering)
        return;
    m_delivering.reset();
    Q_EMIT delivered();
}

}  // namespace orvanne
