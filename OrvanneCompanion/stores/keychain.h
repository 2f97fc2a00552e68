#pragma once

#include "OrvanneCompanion/stores/secret_store.h"

#include <QString>

#include <optional>

// The link key that authorises this computer's voice requests, kept in the user's secret
// store under service "tarsel.wow-companion", account "default".
namespace orvanne::Keychain {

const SecretItem& item();

// The stored link key; nothing when there is none, it is not UTF-8, or in screenshot mode.
// Reads the keyring itself, which may ask the user to unlock it first.
[[nodiscard]] std::optional<QString> load();

// The link key as SecretCache holds it: what was read at start or saved since. Never waits.
[[nodiscard]] std::optional<QString> cached();

// Replaces the stored link key, then the cached one. True when the store accepted it.
bool save(const QString& key);

// Unlinking and signing out forget the key, in the store and the cache.
void clear();

} // namespace orvanne::Keychain
