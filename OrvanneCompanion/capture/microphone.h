#pragma once
// Recording the microphone: which input to use, and a blocking reader of 16-bit mono samples.
// The PulseAudio back end is pulse_microphone.cpp.

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace orvanne {

struct AudioSource {
    QString name;
    bool monitor = false;    // records what a sink plays, not a microphone
    bool builtIn = false;    // part of the computer itself
    bool bluetooth = false;
    bool virtualDevice = false;  // no hardware behind it
    bool unplugged = false;      // its active port is known to be unavailable (an empty jack)

    bool operator==(const AudioSource&) const = default;
};

// What the sound server says of one input, in its own terms: the device properties
// ("device.form_factor", "device.bus", "device.api", …), whether it is a sink's monitor or has
// hardware behind it, and whether its active port is plugged.
struct SourceFacts {
    enum class Port { none, available, unavailable, unknown };
    QString name;
    bool monitor = false;
    bool hardware = false;
    std::map<QString, QString> properties;
    Port activePort = Port::none;
};
[[nodiscard]] AudioSource describeSource(const SourceFacts& facts);

// The input the user made the default in the desktop's sound settings; when that cannot record
// (unplugged, gone, or a monitor), a built-in microphone, then the first that is neither
// Bluetooth nor virtual. Never an unplugged input, and never a monitor: recording one would hear
// our own voice.
std::optional<QString> chooseMicrophone(std::span<const AudioSource> sources, const QString& defaultSource);

class Microphone {
public:
    virtual ~Microphone() = default;
    // Fills `samples` whole; false when the recording broke off.
    virtual bool read(std::span<int16_t> samples) = 0;

    // The chosen microphone opened at `sampleRate`, mono; absent when there is none or it
    // cannot be opened.
    static std::unique_ptr<Microphone> open(int sampleRate);
    // The input open() would record now; absent when there is none.
    static std::optional<QString> chosen();
};

}  // namespace orvanne
