#pragma once

#include "GlimmerlinkKit/service/orvanne_account.h"
#include "OrvanneCompanion/stores/secret_store.h"

#include <optional>

// The signed-in e-mail account's session, kept across launches in the user's secret store
// under service "tarsel.companion.account", account "default", as a JSON object with the
// strings idToken, refreshToken and email, and expiresAt as a number of seconds since
// 2001-01-01T00:00:00Z (the form the macOS build writes, so one account item reads the same
// everywhere).
namespace orvanne::AccountStore {

// Stored expiry times count seconds from 2001-01-01T00:00:00Z; this is that moment in
// milliseconds since the Unix epoch.
inline constexpr qint64 referenceDateMs = 978'307'200'000;

using Session = glimmerlink::OrvanneAccount::Session;

const SecretItem& item();

// The stored session; nothing when there is none, it does not decode (the broken item stays
// until the next save replaces it), or in screenshot mode. Reads the keyring itself, which
// may ask the user to unlock it first.
[[nodiscard]] std::optional<Session> load();

// The session as SecretCache holds it: what was read at start or saved since. Never waits.
[[nodiscard]] std::optional<Session> cached();

// Replaces the stored session, then the cached one. A session that cannot be encoded is stored as empty data,
// which loads as no session.
void save(const Session& session);

// The stored bytes read back as a session; nothing when they do not decode. Pure, for the
// fuzz build.
[[nodiscard]] std::optional<Session> decode(const QByteArray& data);

// Signing out forgets the session, in the store and the cache.
void clear();

} // namespace orvanne::AccountStore
