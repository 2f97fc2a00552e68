#pragma once
// What the talk tests put in place of a player speaking: a microphone on the test's sound
// server (the listener records it for real) and a recogniser that "hears" scripted words.

#include "OrvanneCompanion/capture/recogniser.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

namespace orvanne::testing {

// A virtual microphone on the sound server of scripts/with-services (which has none of its
// own), made the default input for as long as the object lives.
class VirtualMicrophone {
public:
    VirtualMicrophone();
    ~VirtualMicrophone();
    VirtualMicrophone(const VirtualMicrophone&) = delete;
    VirtualMicrophone& operator=(const VirtualMicrophone&) = delete;

    [[nodiscard]] bool ready() const { return m_modules.size() == 2; }

private:
    QStringList m_modules;
};

// The words the player will be heard saying in the next turn; "" hears nothing.
class Script {
public:
    void say(const QString& words);
    // The words of a turn that begins now.
    QString next();
    // Turns the recogniser has begun.
    int turns() const;

private:
    mutable std::mutex m_lock;
    QString m_words;
    int m_turns = 0;
};

// Reports the script's words as soon as audio arrives, and again as the final result.
RecogniserFactory scriptedRecogniser(std::shared_ptr<Script> script);

} // namespace orvanne::testing
