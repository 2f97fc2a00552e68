#pragma once
// How much she talks and about what, as the player chose it: a talkativeness and a set of
// muted topics. The gate and the watcher read it where a moment enters speaking, so a moment
// it drops is never fetched from the service either. The default is the companion's own
// behaviour from before there was a choice.

#include "GlimmerlinkKit/commentary/moment.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string_view>

namespace glimmerlink {

enum class Talkativeness { quiet, normal, chatty };

// The settings' spelling: "quiet", "normal", "chatty".
QString rawValue(Talkativeness talkativeness);
std::optional<Talkativeness> talkativenessFrom(const QString& raw);

// The topics a player can mute, in the order the panel lists them. Every moment kind belongs
// to exactly one, except "linked" and "test", which are never muted.
inline constexpr std::array<std::string_view, 8> talkTopics = {
    "travel", "combat", "targets", "loot", "quests", "progress", "company", "idle",
};

// The topic of a moment kind; nullopt for the kinds no topic holds.
std::optional<QString> topicOf(const QString& kind);

// How long an idle silence may last, in seconds; a silence is drawn uniformly from it.
struct Silence {
    double shortest;
    double longest;
    bool operator==(const Silence&) const = default;
};

struct TalkPreferences {
    Talkativeness talkativeness = Talkativeness::normal;
    QStringList mutedTopics{};  // names from talkTopics; others are ignored

    // Whether a moment of this kind is ever spoken.
    [[nodiscard]] bool speaks(const QString& kind) const;
    // How long the gate holds back a repeat of the same remark.
    [[nodiscard]] double repeatWindow() const;
    // The silence before an idle remark; nullopt when none is ever made.
    [[nodiscard]] std::optional<Silence> idleSilence() const;

    bool operator==(const TalkPreferences&) const = default;
};

} // namespace glimmerlink
