#pragma once
// Speech to text, fed audio as it is recorded. The pocketsphinx back end is
// pocketsphinx_recogniser.cpp.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace orvanne {

// One recogniser serves one listening turn after another, all on the microphone thread.
class Recogniser {
public:
    virtual ~Recogniser() = default;

    // The mono 16-bit sample rate it wants.
    virtual int sampleRate() const = 0;
    // Starts a turn; false when the recogniser cannot listen now.
    virtual bool begin() = 0;
    // Takes the next stretch of audio; the transcript when it changed.
    virtual std::optional<QString> feed(std::span<const int16_t> samples) = 0;
    // The audio has ended: the final transcript, or absent when there is none.
    virtual std::optional<QString> finish() = 0;

    // A recogniser for a locale such as "en-US"; absent when no model for it is installed.
    static std::unique_ptr<Recogniser> create(const QString& locale);
    // Whether a model for the locale is installed, without loading it (a model is tens of
    // megabytes and seconds of work; the panel asks this only to know what to offer).
    static bool installed(const QString& locale);
};

using RecogniserFactory = std::function<std::unique_ptr<Recogniser>(const QString& locale)>;

}  // namespace orvanne
