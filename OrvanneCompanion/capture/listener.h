#pragma once
// Listens to the microphone while the push-to-talk key is held and turns the speech into words.

#include "OrvanneCompanion/capture/recogniser.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

namespace orvanne {

class Listener : public QObject {
    Q_OBJECT
public:
    // Recognises speech in the interface language.
    Listener();
    // `language` is an interface language ("zh", "zh-Hant", "en", "ja").
    explicit Listener(const QString& language, RecogniserFactory makeRecogniser = &Recogniser::create);
    ~Listener() override;

    // "zh" → "zh-CN", "zh-Hant" → "zh-TW", "ja" → "ja-JP", anything else "en-US".
    static QString localeFor(const QString& language);
    QString locale() const { return m_locale; }

    // Whether there is a microphone that can be opened (recognition itself needs no consent here).
    static QCoro::Task<bool> authorize();

    // Every transcript update of the current turn, on the main thread.
    std::function<void(const QString&)> onPartial = [](const QString&) {};

    // Loads the recogniser's model in the background, when it is neither loaded nor loading.
    // A model takes tens of megabytes: it is loaded only while talking is possible.
    void prepare();
    // Lets the model go (a turn still listening keeps it until it ends); the next prepare() or
    // start() loads it again.
    void release();
    // Whether the model is loaded or loading.
    [[nodiscard]] bool prepared() const { return m_loading != nullptr; }

    // Starts a listening turn; false when there is no recogniser for the locale, no microphone,
    // or the recording cannot be set up. A start before the model is ready waits for it (and
    // loads it first when it was not prepared).
    bool start();
    // Ends the turn: the final words, trimmed, as soon as the recogniser has them and at the
    // latest 1.5 s after the call (then the last transcript heard). "" at once when not listening.
    QCoro::Task<QString> stop();

    QString heard() const { return m_heard; }
    // The microphone thread, "tarsel.companion.mic": recording and recognition run there.
    QThread* queue() { return &m_queue; }

Q_SIGNALS:
    void delivered();

private:
    struct Turn;

    void partial(const std::shared_ptr<Turn>& turn, const QString& words);
    void finished(const std::shared_ptr<Turn>& turn, const std::optional<QString>& words);
    void deliver(const std::shared_ptr<Turn>& turn);

    struct Loading;

    QString m_locale;
    RecogniserFactory m_makeRecogniser;
    std::shared_ptr<Loading> m_loading;        // the recogniser, loaded on m_queue; none when released
    std::shared_ptr<Recogniser> m_recogniser;  // kept between turns; used on m_queue only
    QThread m_queue;
    QObject* m_worker = nullptr;  // lives on m_queue
    std::shared_ptr<Turn> m_turn;        // listening
    std::shared_ptr<Turn> m_delivering;  // stopped, final words not yet delivered
    QString m_heard;
};

}  // namespace orvanne
