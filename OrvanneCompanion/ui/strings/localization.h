#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Every text the application shows or speaks from its own vocabulary, in four languages,
// looked up by a dotted key. The texts live in strings.json beside this file, one entry per
// key in the order the panel meets them. Where a text names things of one platform (the Mac's
// keys, its settings, "this Mac"), the build of another platform carries its own wording of
// the same key in strings_<platform>.json, which wins over the main table; the main table
// keeps every text, so each platform's build only adds its own file. The game-commentary lines
// are a separate table.
namespace orvanne::L {

// The interface languages: Simplified Chinese, Traditional Chinese, English, Japanese.
inline const QStringList languages{QStringLiteral("zh"), QStringLiteral("zh-Hant"), QStringLiteral("en"),
                                   QStringLiteral("ja")};

struct Entry {
    QString key;
    QHash<QString, QString> texts; // language code → text
};

// All entries in file order; read once, never changed.
[[nodiscard]] const QList<Entry>& table();

// This build's platform wordings, in file order; empty for a platform that has none.
[[nodiscard]] const QList<Entry>& platformTable();

// The language for a preferred-languages list such as {"zh-Hant-TW", "en-US"}: only the
// first entry counts, by case-sensitive prefix; "en" when the list is empty or the language
// is not one of ours.
[[nodiscard]] QString languageFor(const QStringList& preferred);

// languageFor(QLocale().uiLanguages()), worked out at the first call and kept until the
// process ends, so the interface never changes language under the user.
[[nodiscard]] QString lang();

// The key's text in lang() (else in English, else the key itself), the platform's wording
// before the main table's, with every "%@" replaced by argument.
[[nodiscard]] QString text(const QString& key, const QString& argument = {});

// The same in a given language, for the rare owner that speaks another than lang().
[[nodiscard]] QString textIn(const QString& language, const QString& key, const QString& argument = {});

} // namespace orvanne::L
