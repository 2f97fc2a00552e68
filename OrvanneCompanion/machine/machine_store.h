#pragma once

#include <QString>

#include <optional>

// The device identity and token this computer got when it was paired with the phone app,
// kept in the user's secret store under service "tarsel.companion.machine", account
// "default", as the JSON object {"deviceId":"…","deviceToken":"…"}. The agent never keeps
// them in memory: every user reads them afresh.
namespace orvanne::MachineStore {

struct Credentials {
    QString deviceId;
    QString deviceToken;
    bool operator==(const Credentials&) const = default;
};

// The stored credentials; nothing when there is no item, no store, or data that does not
// decode (members in any order).
[[nodiscard]] std::optional<Credentials> load();

// The stored bytes read back as credentials; nothing when they do not decode. Pure, for the
// fuzz build.
[[nodiscard]] std::optional<Credentials> decode(const QByteArray& data);

// Replaces the item. True when the store accepted the new one.
bool save(const Credentials& credentials);

// Deletes the item if present; never fails visibly.
void clear();

} // namespace orvanne::MachineStore
