#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Asks the player for a folder. The desktop's own chooser where the desktop offers one (the
// platform back end, folder_chooser_portal.cpp on Linux), else Qt's dialog.
namespace orvanne::FolderChooser {

// The folder picked, or none when the player cancelled.
using Done = std::function<void(std::optional<QString> folder)>;

// Shows a chooser titled `title` that opens in `start`. `done` runs once, on the main thread,
// and never after `context` is gone (the chooser then goes with it where it is ours).
void choose(QObject* context, const QString& title, const QString& start, Done done);

// Qt's own dialog, for desktops without a chooser of their own. Its window is named
// `dialogName`.
void chooseWithDialog(QObject* context, const QString& title, const QString& start, Done done);
inline constexpr const char* dialogName = "folderChooserDialog";

// The platform's chooser: calls `done` as above, or `unavailable` (and not `done`) when the
// desktop offers none.
void platformChoose(QObject* context, const QString& title, const QString& start, Done done,
                    std::function<void()> unavailable);

} // namespace orvanne::FolderChooser
