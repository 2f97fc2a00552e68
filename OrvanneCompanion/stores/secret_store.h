#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvanne {

// Where one secret lives in the user's private secret store. service and account address the
// item (at most one item per pair); label is only what a keyring manager shows for it.
struct SecretItem {
    QString service;
    QString account = QStringLiteral("default");
    QString label;
};

// One secret per SecretItem in the user's private per-user store: the Secret Service (a
// keyring daemon on the session D-Bus) on Linux. Every call is synchronous, and any of them
// can wait for the user: a locked keyring asks for its password first (read with
// Unlock::never does not). The application reads through SecretCache, never from the main
// thread directly.
//
// When no secret store answers, load gives nothing and save gives false, and the log says
// why once per process. A secret is never written anywhere else instead.
namespace SecretStore {

// The item's bytes; nothing when there is no item or no store. In screenshot mode
// (Preview::on) always nothing, without asking the store.
[[nodiscard]] std::optional<QByteArray> load(const SecretItem& item);

// Whether a read may make the keyring ask the user to unlock it.
enum class Unlock { never, mayAsk };

// What a read found: the bytes, or that only a locked item could hold them (nothing and not
// locked: no item, or no store).
struct Read {
    std::optional<QByteArray> data;
    bool locked = false;
    bool operator==(const Read&) const = default;
};

// The item's bytes, asking to unlock only when allowed to; a refused or dismissed unlock
// reads as locked. Nothing, unlocked, in screenshot mode. Safe from any thread.
[[nodiscard]] Read read(const SecretItem& item, Unlock unlock);

// Stores data at the address (replacing our own item there), then deletes any other item at
// the address. True when the store succeeded; when it fails, whatever was stored stays.
bool save(const SecretItem& item, const QByteArray& data);

// Deletes any item at the address; a missing item or a missing store is no error.
void remove(const SecretItem& item);

} // namespace SecretStore
} // namespace orvanne
