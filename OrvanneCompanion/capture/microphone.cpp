#include "OrvanneCompanion/capture/microphone.h"

#include <algorithm>

namespace orvanne {

AudioSource describeSource(const SourceFacts& facts)
{
    const auto prop = [&](const char* key) {
        const auto found = facts.properties.find(QString::fromLatin1(key));
        return found == facts.properties.end() ? QString() : found->second;
    };
    const QString bus = prop("device.bus");
    AudioSource source;
    source.name = facts.name;
    source.monitor = facts.monitor;
    // Sound chips on the main board sit on PCI or, on ARM laptops, the platform bus; udev marks
    // the computer's own microphones "internal" whatever the bus.
    source.builtIn = prop("device.form_factor") == QLatin1String("internal") || bus == QLatin1String("pci")
        || bus == QLatin1String("platform");
    source.bluetooth = bus == QLatin1String("bluetooth") || prop("device.api") == QLatin1String("bluez");
    source.virtualDevice = !facts.hardware;
    // A jack with nothing in it: the server still lists the input, but it records silence.
    // "Unknown" (most USB and Bluetooth devices) counts as there.
    source.unplugged = facts.activePort == SourceFacts::Port::unavailable;
    return source;
}

std::optional<QString> chooseMicrophone(std::span<const AudioSource> sources, const QString& defaultSource)
{
    const auto first = [&](auto&& wanted) -> std::optional<QString> {
        const auto found = std::find_if(sources.begin(), sources.end(), [&](const AudioSource& source) {
            return !source.monitor && !source.unplugged && wanted(source);
        });
        return found == sources.end() ? std::nullopt : std::optional(found->name);
    };
    // The player's own choice wins, whatever kind it is: a headset made the default is meant.
    if (auto chosen = first([&](const AudioSource& s) { return s.name == defaultSource; }))
        return chosen;
    if (auto builtIn = first([](const AudioSource& s) { return s.builtIn; }))
        return builtIn;
    return first([](const AudioSource& s) { return !s.bluetooth && !s.virtualDevice; });
}

}  // namespace orvanne
