#include "OrvanneCompanion/ui/folder_chooser.h"

#include <QFileDialog>
#include <QPointer>

namespace orvanne::FolderChooser {

void choose(QObject* context, const QString& title, const QString& start, Done done)
{
    const QPointer<QObject> guard(context);
    platformChoose(context, title, start, done, [guard, title, start, done] {
        if (guard)
            chooseWithDialog(guard, title, start, done);
    });
}

void chooseWithDialog(QObject* context, const QString& title, const QString& start, Done done)
{
    // A window of its own (the panel is a Quick window, not a widget to parent it to), opened
    // without a nested event loop so the panel keeps drawing behind it.
    auto* dialog = new QFileDialog(nullptr, title, start);
    dialog->setObjectName(QLatin1String(dialogName));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(context, &QObject::destroyed, dialog, &QObject::deleteLater);
    QObject::connect(dialog, &QFileDialog::finished, context, [dialog, done](int result) {
        const QStringList picked = dialog->selectedFiles();
        done(result == QDialog::Accepted && !picked.isEmpty() ? std::optional(picked.first()) : std::nullopt);
    });
    dialog->open();
}

} // namespace orvanne::FolderChooser
