#pragma once
// The name this computer goes by in the user's account and in the phone app. Linking by code
// and pairing the machine agent both send it, so the computer shows up under one name.

#include <QByteArray>
#include <QString>

#include <optional>

namespace glimmerlink::DeviceName {

// Sent when the computer has no name at all.
inline const QString fallback = QStringLiteral("Linux computer");

// This computer's name: the pretty name its owner gave it, else its host name, else the
// fallback. Read anew on every call (the owner may rename the computer while we run).
[[nodiscard]] QString current();

// The rule, over what the platform reports: a pretty name that is absent or empty counts as
// none, and so does an empty host name.
[[nodiscard]] QString choose(const std::optional<QString>& prettyName, const QString& hostName);

// The pretty host name in the text of a systemd machine-info file (PRETTY_HOSTNAME=, the
// value optionally in double quotes); none when absent or empty.
[[nodiscard]] std::optional<QString> prettyNameIn(const QByteArray& machineInfo);

} // namespace glimmerlink::DeviceName
