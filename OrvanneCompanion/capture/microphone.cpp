#include "OrvanneCompanion/capture/microphone.h"

#include <algorithm>

namespace orvanne {

std::optional<QString> chooseMicrophone(std::span<const AudioSource> sources, const QString& defaultSource)
{
    const auto first = [&](auto&& wanted) -> std::optional<QString> {
        const auto found = std::find_if(sources.begin(), sources.end(), [&](const AudioSource& source) {
            return !source.monitor && wanted(source);
        });
        return found == sources.end() ? std::nullopt : std::optional(found->name);
    };
    if (auto builtIn = first([](const AudioSource& s) { return s.builtIn; }))
        return builtIn;
    if (auto plain = first([](const AudioSource& s) { return !s.bluetooth && !s.virtualDevice; }))
        return plain;
    return first([&](const AudioSource& s) { return s.name == defaultSource; });
}

}  // namespace orvanne
