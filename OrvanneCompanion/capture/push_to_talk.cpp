#include "OrvanneCompanion/capture/push_to_talk.h"

#include "GlimmerlinkKit/common/settings.h"

namespace orvanne {

QString PushToTalk::rawValue(Key key)
{
    switch (key) {
    case Key::rightOption:
        return QStringLiteral("rightOption");
    case Key::rightCommand:
        return QStringLiteral("rightCommand");
    case Key::rightControl:
        return QStringLiteral("rightControl");
    }
    return {};
}

std::optional<PushToTalk::Key> PushToTalk::fromRawValue(const QString& raw)
{
    for (Key key : allKeys) {
        if (rawValue(key) == raw)
            return key;
    }
    return std::nullopt;
}

uint64_t PushToTalk::flag(Key key)
{
    switch (key) {
    case Key::rightOption:
        return ModifierFlag::rightOption;
    case Key::rightCommand:
        return ModifierFlag::rightCommand;
    case Key::rightControl:
        return ModifierFlag::rightControl;
    }
    return 0;
}

PushToTalk::Key PushToTalk::key()
{
    return fromRawValue(glimmerlink::settings().value(QStringLiteral("talkKey")).toString()).value_or(Key::rightOption);
}

PushToTalk::PushToTalk() = default;
PushToTalk::~PushToTalk() = default;

void PushToTalk::start()
{
    m_monitors.clear();
    const auto handler = [this](uint64_t flags) { handle(flags); };
    if (auto global = KeyMonitor::global(handler))
        m_monitors.push_back(std::move(global));
    if (auto local = KeyMonitor::local(handler))
        m_monitors.push_back(std::move(local));
}

bool PushToTalk::accessGranted()
{
    return KeyMonitor::trusted();
}

void PushToTalk::askForAccess() {}

// Both monitors may report the same key; only a change of the chosen key counts.
void PushToTalk::handle(uint64_t flags)
{
    const bool down = (flags & flag(key())) != 0;
    if (down == m_held)
        return;
    m_held = down;
    onChange(down);
}

}  // namespace orvanne
