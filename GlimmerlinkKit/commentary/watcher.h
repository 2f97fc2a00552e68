#pragma once
// Decides when something in the game is worth a remark. Fed every tracker output in order, it
// compares each new state with the last one, maps events, and offers an idle remark after a
// long silence. No I/O: its only sources of time and chance are the two functions it is given.

#include "GlimmerlinkKit/commentary/date.h"
#include "GlimmerlinkKit/commentary/moment.h"
#include "GlimmerlinkKit/commentary/talk_preferences.h"
#include "GlimmerlinkKit/decoding/tracker.h"

#include <QHash>

#include <functional>
#include <optional>
#include <vector>

namespace glimmerlink {

class Watcher {
public:
    // Draws the length of the next silence, in seconds, from the range the preferences give.
    using Quiet = std::function<double(Silence)>;

    // A uniform draw from the range (360…600 seconds, 6 to 10 minutes, by default).
    static double randomQuiet(Silence range);

    explicit Watcher(Clock now = wallClock, Quiet quiet = randomQuiet, TalkPreferences preferences = {});

    // The moments one tracker output gives, possibly none, in a fixed order.
    std::vector<Moment> feed(const Tracker::Output& output);
    // Empty, or one idle moment once the silence since the last spoken line has lasted long
    // enough; always empty when the preferences make no idle remarks. The model calls it every
    // 30 seconds.
    std::vector<Moment> tick();
    // A new talkativeness draws the running silence anew from its range, still counted from
    // the last spoken line.
    void setPreferences(TalkPreferences preferences);
    // A line was actually spoken: remember it and restart the silence.
    void spoke(const QString& line);

    Session session() const;
    const std::optional<GameState>& state() const { return m_state; }

private:
    std::vector<Moment> onStatus(const Tracker::Status& status);
    std::vector<Moment> onEvent(const GameEvent& event);
    std::vector<Moment> onState(const GameState& state);
    // The next silence; 0 when there is none to wait for (tick never offers one then).
    double drawQuiet() const;

    std::optional<GameState> m_state;
    bool m_armed = true;
    bool m_linked = false;
    Date m_started;
    std::vector<Date> m_deaths;
    QStringList m_said;
    Date m_lastSpoke;
    double m_quietFor = 0;
    double m_fightLow = 1.0;
    Date m_lastRest = distantPast;
    std::optional<int64_t> m_closeLevel;
    QHash<QString, Date> m_lastPlayerTarget;
    Clock m_now;
    Quiet m_quiet;
    TalkPreferences m_preferences;
};

} // namespace glimmerlink
