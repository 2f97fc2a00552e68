#pragma once
// Locking and unlocking the test keyring's login collection, and a stand-in for the desktop's
// password prompter that refuses every prompt and counts them, so a locked keyring can be
// tried without anyone at the screen (the real prompter would open a window and wait).

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

namespace orvanne::testing {

// The password scripts/with-services unlocks the keyring with.
inline constexpr const char* keyringPassword = "orvanne-test";

bool lockKeyring();
bool unlockKeyring(const QByteArray& password = keyringPassword);

// Stores an item the way another program would, into the named collection ("session" is
// the daemon's in-memory one, never locked).
bool storeInCollection(const QString& collection, const QString& service, const QByteArray& secret);

class RefusingPrompter {
public:
    RefusingPrompter();
    ~RefusingPrompter();
    RefusingPrompter(const RefusingPrompter&) = delete;
    RefusingPrompter& operator=(const RefusingPrompter&) = delete;

    [[nodiscard]] bool registered() const { return m_registered; }
    // Prompts the keyring daemon began with this prompter.
    [[nodiscard]] int prompts() const { return m_prompts->load(); }

private:
    QThread m_thread;
    QObject* m_holder = nullptr;
    std::shared_ptr<std::atomic<int>> m_prompts = std::make_shared<std::atomic<int>>(0);
    bool m_registered = false;
};

} // namespace orvanne::testing
