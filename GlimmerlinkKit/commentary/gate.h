#pragma once
// Drops a remark when the same kind of remark about the same subject was let through less
// than a repeat window earlier (20 seconds unless the player chose otherwise), so a flickering
// target or zone never makes her repeat herself; and drops every remark the player's choice of
// talkativeness and muted topics never speaks.

#include "GlimmerlinkKit/commentary/date.h"
#include "GlimmerlinkKit/commentary/moment.h"
#include "GlimmerlinkKit/commentary/talk_preferences.h"

#include <QHash>
#include <QString>

namespace glimmerlink {

class Gate {
public:
    explicit Gate(TalkPreferences preferences = {}) : m_preferences(std::move(preferences)) {}

    // True when the moment may be spoken; only an allowed moment restarts its window. A
    // moment the preferences never speak is refused without starting one.
    bool allow(const Moment& moment, Date now);

    // Applies from the next moment on, to the windows already running too.
    void setPreferences(TalkPreferences preferences) { m_preferences = std::move(preferences); }
    [[nodiscard]] const TalkPreferences& preferences() const { return m_preferences; }

private:
    TalkPreferences m_preferences;
    QHash<QString, Date> m_seen;
};

} // namespace glimmerlink
