#pragma once
// The push-to-talk key: one right-hand modifier, reported when it goes down and when it comes up,
// also while the game has the keyboard.

#include "OrvanneCompanion/capture/key_monitor.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvanne {

class PushToTalk {
public:
    enum class Key { rightOption, rightCommand, rightControl };
    static constexpr std::array allKeys{Key::rightOption, Key::rightCommand, Key::rightControl};

    static QString rawValue(Key key);
    static std::optional<Key> fromRawValue(const QString& raw);
    // The key's bit in the modifier word the monitors report.
    static uint64_t flag(Key key);
    // The chosen key, read from the settings ("talkKey") on every use: anything but a stored
    // "rightCommand" or "rightControl" means right Option (right Alt here).
    static Key key();

    PushToTalk();
    ~PushToTalk();
    PushToTalk(const PushToTalk&) = delete;
    PushToTalk& operator=(const PushToTalk&) = delete;

    // True when the key goes down, false when it comes up; on the main thread.
    std::function<void(bool)> onChange = [](bool) {};

    // (Re)installs the global and the local monitor, never more than those two.
    void start();
    // Whether the global monitor can see keys sent to other applications.
    static bool accessGranted();
    // Asks the user to let the global monitor see other applications' keys, where the platform
    // needs that. On X11 it does not: this does nothing.
    void askForAccess();

    size_t monitorCount() const { return m_monitors.size(); }
    bool held() const { return m_held; }

private:
    void handle(uint64_t flags);

    bool m_held = false;
    std::vector<std::unique_ptr<KeyMonitor>> m_monitors;
};

}  // namespace orvanne
