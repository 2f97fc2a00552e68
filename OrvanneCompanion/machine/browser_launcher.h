#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// How the platform finds and starts a browser program. The Linux back end is
// browser_launcher_linux.cpp; another platform adds its own file beside it.
namespace orvanne::BrowserLauncher {

// The installed browser program, or nothing.
[[nodiscard]] std::optional<QString> find();

// Starts program as a new process that outlives this one. activate asks for its window to
// come to the front. Gives the process id, or the reason it could not start.
[[nodiscard]] std::variant<qint64, QString> launch(const QString& program, const QStringList& arguments,
                                                   bool activate);

// True once the process has ended.
[[nodiscard]] bool ended(qint64 pid);

} // namespace orvanne::BrowserLauncher
