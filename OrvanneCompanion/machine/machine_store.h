#pragma once

#include "OrvanneCompanion/stores/secret_store.h"

#include <QString>

#include <optional>

// The device identity and token this computer got when it was paired with the phone app,
// kept in the user's secret store under service "tarsel.companion.machine", account
// "default", as the JSON object {"deviceId":"…","deviceToken":"…"}. The agent reads them
// from SecretCache, so a locked keyring never holds up a reconnect.
namespace orvanne::MachineStore {

struct Credentials {
    QString deviceId;
    QString deviceToken;
    bool operator==(const Credentials&) const = default;
};

const SecretItem& item();

// The stored credentials; nothing when there is no item, no store, or data that does not
// decode (members in any order). Reads the keyring itself, which may ask the user to unlock
// it first.
[[nodiscard]] std::optional<Credentials> load();

// The credentials as SecretCache holds them: what was read at start or saved since. Never waits.
[[nodiscard]] std::optional<Credentials> cached();

// The stored bytes read back as credentials; nothing when they do not decode. Pure, for the
// fuzz build.
[[nodiscard]] std::optional<Credentials> decode(const QByteArray& data);

// Replaces the item, then the cached credentials. True when the store accepted the new one.
bool save(const Credentials& credentials);

// Deletes the item if present, and the cached credentials; never fails visibly.
void clear();

} // namespace orvanne::MachineStore
