#pragma once
// Recording the microphone: which input to use, and a blocking reader of 16-bit mono samples.
// The PulseAudio back end is pulse_microphone.cpp.

#include <QString>

#include <cstdint>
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

    bool operator==(const AudioSource&) const = default;
};

// A built-in microphone first, then the first that is neither Bluetooth nor virtual, else the
// default input. A monitor source is never a microphone: recording one would hear our own voice.
std::optional<QString> chooseMicrophone(std::span<const AudioSource> sources, const QString& defaultSource);

class Microphone {
public:
    virtual ~Microphone() = default;
    // Fills `samples` whole; false when the recording broke off.
    virtual bool read(std::span<int16_t> samples) = 0;

    // The chosen microphone opened at `sampleRate`, mono; absent when there is none or it
    // cannot be opened.
    static std::unique_ptr<Microphone> open(int sampleRate);
};

}  // namespace orvanne
