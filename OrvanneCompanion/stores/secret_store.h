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
// keyring daemon on the session D-Bus) on Linux. Every call is synchronous and short; call
// from the main thread.
//
// When no secret store answers, load gives nothing and save gives false, and the log says
// why once per process. A secret is never written anywhere else instead.
namespace SecretStore {

// The item's bytes; nothing when there is no item or no store. In screenshot mode
// (Preview::on) always nothing, without asking the store.
[[nodiscard]] std::optional<QByteArray> load(const SecretItem& item);

// Stores data at the address (replacing our own item there), then deletes any other item at
// the address. True when the store succeeded; when it fails, whatever was stored stays.
bool save(const SecretItem& item, const QByteArray& data);

// Deletes any item at the address; a missing item or a missing store is no error.
void remove(const SecretItem& item);

} // namespace SecretStore
} // namespace orvanne
