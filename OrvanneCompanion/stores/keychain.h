#pragma once

#include <QString>

#include <optional>

// The link key that authorises this computer's voice requests, kept in the user's secret
// store under service "tarsel.wow-companion", account "default".
namespace orvanne::Keychain {

// The stored link key; nothing when there is none, it is not UTF-8, or in screenshot mode.
[[nodiscard]] std::optional<QString> load();

// Replaces the stored link key. True when the store accepted it.
bool save(const QString& key);

// Unlinking and signing out forget the key.
void clear();

} // namespace orvanne::Keychain
