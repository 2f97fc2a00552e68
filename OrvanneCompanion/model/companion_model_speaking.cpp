// The speaking flow: remarks and answers into the speech queue, the service's voice or the
// built-in lines, the notices that explain a fallback, and the talking state.
//
// The coroutines here keep a QPointer to the model and look at it after every suspension:
// the model may be gone by the time a reply or the end of a line arrives.

#include "OrvanneCompanion/model/companion_model.h"

#include "GlimmerlinkKit/commentary/local_lines.h"
#include "OrvanneCompanion/common/log.h"
#include "OrvanneCompanion/stores/keychain.h"
#include "OrvanneCompanion/stores/secret_cache.h"

namespace orvanne {

namespace OrvanneAPI = glimmerlink::OrvanneAPI;
using Failure = OrvanneAPI::Failure;

namespace {

// A remark that waited longer than this is no longer about what is on screen.
constexpr double remarkStaleAfter = 20;
// After this much silence a question starts a new conversation.
constexpr double conversationGap = 1800;
// Turns of the conversation kept for the next question (six exchanges).
constexpr size_t talkLogTurns = 12;

QCoro::Task<std::optional<CompanionModel::Utterance>> nothing()
{
    co_return std::nullopt;
}

} // namespace

glimmerlink::OrvanneAPI::Failure::Kind CompanionModel::noteFailure(std::exception_ptr error,
                                                                   const QString& allowanceNotice)
{
    Failure::Kind kind = Failure::Kind::offline;
    try {
        std::rethrow_exception(error);
    } catch (const Failure& failure) {
        kind = failure.kind;
    } catch (...) {
        // Whatever else went wrong on the way counts as not getting through.
    }
    switch (kind) {
    case Failure::Kind::unlinked:
        setNotice(text(QStringLiteral("notice.unlinked")));
        setLinked(false);
        break;
    case Failure::Kind::allowance:
        setNotice(text(allowanceNotice));
        break;
    default:
        setNotice(text(QStringLiteral("notice.offline")));
        break;
    }
    return kind;
}

const QString& CompanionModel::lineOf(const Utterance& utterance)
{
    return std::visit([](const auto& u) -> const QString& { return u.line; }, utterance);
}

glimmerlink::SpeechQueue<CompanionModel::Utterance>& CompanionModel::queue()
{
    if (!m_queue) {
        const QPointer<CompanionModel> self(this);
        m_queue = std::make_unique<glimmerlink::SpeechQueue<Utterance>>(
            [self] { return self && self->m_talk.state == TalkState::listening; },
            m_options.now,
            [self](Utterance utterance, bool answer) { return playQueued(self, std::move(utterance), answer); },
            glimmerlink::SpeechQueue<Utterance>::timerSleep, [](const QString& line) { Log::write(line); });
    }
    return *m_queue;
}

QCoro::Task<> CompanionModel::playQueued(QPointer<CompanionModel> self, Utterance utterance, bool answer)
{
    if (!self)
        co_return;
    if (answer)
        self->setTalk({TalkState::answering, {}});
    co_await self->play(std::move(utterance), answer);
}

void CompanionModel::enqueue(const glimmerlink::Moment& moment)
{
    // The gate goes first: it drops what the player's talkativeness and muted topics never
    // speak, before anything is asked of the service; and a remark held back by "Quiet for
    // now" still starts its window, so unmuting does not release a burst of repeats.
    if (!m_gate->allow(moment, m_options.now()))
        return;
    if (m_muted)
        return;
    const QJsonObject body = moment.body(m_watcher->state(), m_watcher->session());
    const QPointer<CompanionModel> self(this);
    queue().add(false, remarkStaleAfter, {}, [self, moment, body] {
        return self ? self->momentLine(moment, body) : nothing();
    });
}

QCoro::Task<std::optional<CompanionModel::Utterance>> CompanionModel::momentLine(glimmerlink::Moment moment,
                                                                                 QJsonObject body)
{
    const QPointer<CompanionModel> self(this);
    co_await SecretCache::shared().firstRead();
    if (!self)
        co_return std::nullopt;
    if (const std::optional<QString> key = Keychain::cached()) {
        std::exception_ptr error;
        try {
            OrvanneAPI::MomentReply reply = co_await OrvanneAPI::moment(body, *key);
            if (!self)
                co_return std::nullopt;
            setNotice(std::nullopt);
            if (reply.audio)
                co_return Clip{reply.line, *reply.audio};
            co_return Words{reply.line};
        } catch (...) {
            error = std::current_exception();
        }
        if (!self)
            co_return std::nullopt;
        noteFailure(error, QStringLiteral("notice.allowance"));
    }
    // Both Chinese interfaces read the Chinese lines; every other language the English ones.
    const QString line = glimmerlink::LocalLines::line(moment, m_language.startsWith(QLatin1String("zh")));
    if (line.isEmpty())
        co_return std::nullopt;
    co_return Words{line};
}

QCoro::Task<> CompanionModel::play(Utterance utterance, bool answer)
{
    const QString line = lineOf(utterance);
    setLastLine(line);
    noteSaid(line, answer);
    m_watcher->spoke(line);
    Log::write(QStringLiteral("say: ") + line);
    if (auto* clip = std::get_if<Clip>(&utterance)) {
        co_await m_speaker->play(std::move(clip->audio));
    } else if (auto* stream = std::get_if<Stream>(&utterance)) {
        // GCC 12 destroys a capturing lambda made inside a co_await expression twice: the
        // stream's last owner went before its last use. Build the call first, then wait.
        QCoro::Task<> playing = m_speaker->stream([audio = stream->audio] { return audio->next(); });
        co_await std::move(playing);
    } else {
        co_await m_speaker->say(line);
    }
}

void CompanionModel::startTalking()
{
    // A press during an answer is a new question: the answer plays on meanwhile.
    if (m_talk.state != TalkState::idle && m_talk.state != TalkState::answering)
        return;
    // Nothing could understand the player: the microphone stays closed (the panel says why).
    if (!m_talkAvailable)
        return;
    const int press = ++m_press;
    setTalk({TalkState::listening, {}});
    listen(QPointer<CompanionModel>(this), press);
}

QCoro::Task<> CompanionModel::listen(QPointer<CompanionModel> self, int press)
{
    const bool allowed = co_await Listener::authorize();
    if (!self)
        co_return;
    if (!allowed) {
        self->setNotice(self->text(QStringLiteral("talk.noMic")));
        self->setTalk({TalkState::idle, {}});
        co_return;
    }
    // Released (or released and pressed again) while we were asking: that press is over.
    if (self->m_press != press || self->m_talk.state != TalkState::listening)
        co_return;
    if (!self->m_listener->start()) {
        self->setNotice(self->text(QStringLiteral("talk.noRecognizer")));
        self->setTalk({TalkState::idle, {}});
    }
}

void CompanionModel::stopTalking()
{
    if (m_talk.state != TalkState::listening)
        return;
    setTalk({TalkState::thinking, {}});
    finishTalking(QPointer<CompanionModel>(this));
}

QCoro::Task<> CompanionModel::finishTalking(QPointer<CompanionModel> self)
{
    const QString words = co_await self->m_listener->stop();
    if (!self)
        co_return;
    // A press while unlinked loaded the model just for that turn.
    self->fitEars();
    if (words.isEmpty()) {
        self->setTalk({TalkState::idle, {}});
        co_return;
    }
    self->enqueueAnswer(words);
}

void CompanionModel::enqueueAnswer(const QString& words)
{
    const QPointer<CompanionModel> self(this);
    auto done = [self] {
        if (self && (self->m_talk.state == TalkState::answering || self->m_talk.state == TalkState::thinking))
            self->setTalk({TalkState::idle, {}});
    };
    // An answer never goes stale: the player is waiting for it.
    queue().add(true, std::nullopt, done, [self, words] { return self ? self->answer(words) : nothing(); });
}

QCoro::Task<std::optional<CompanionModel::Utterance>> CompanionModel::answer(QString words)
{
    const QPointer<CompanionModel> self(this);
    co_await SecretCache::shared().firstRead();
    if (!self)
        co_return std::nullopt;
    const std::optional<QString> key = Keychain::cached();
    if (!key) {
        // Locked, the key may well be there: linking again would not help.
        const QString why = text(keyringLocked() ? QStringLiteral("keyring.locked") : QStringLiteral("talk.linkFirst"));
        setNotice(why);
        co_return Words{why};
    }
    if (glimmerlink::secondsBetween(m_lastTalk, m_options.now()) > conversationGap)
        m_talkLog.clear();
    const QJsonObject body = OrvanneAPI::talkBody(words, m_language, m_watcher->state(), m_talkLog);

    std::exception_ptr error;
    try {
        OrvanneAPI::TalkReply reply = co_await OrvanneAPI::talk(body, *key);
        if (!self)
            co_return std::nullopt;
        setNotice(std::nullopt);
        m_talkLog.push_back({QStringLiteral("user"), words});
        m_talkLog.push_back({QStringLiteral("assistant"), reply.line});
        if (m_talkLog.size() > talkLogTurns)
            m_talkLog.erase(m_talkLog.begin(), m_talkLog.end() - std::ptrdiff_t(talkLogTurns));
        m_lastTalk = m_options.now();
        if (reply.audio)
            co_return Stream{reply.line, std::shared_ptr<glimmerlink::ReplyStream>(std::move(reply.audio))};
        co_return Words{reply.line};
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    switch (noteFailure(error, QStringLiteral("talk.allowance"))) {
    case Failure::Kind::unlinked:
        // The key was refused: she says nothing rather than an excuse.
        co_return std::nullopt;
    case Failure::Kind::allowance:
        co_return Words{text(QStringLiteral("talk.allowanceLine"))};
    default:
        co_return Words{text(QStringLiteral("talk.offlineLine"))};
    }
}

} // namespace orvanne
