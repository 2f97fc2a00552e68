#include "OrvanneCompanion/ui/strings/localization.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace orvanne::L {
namespace {

QList<Entry> readTable(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Entry> entries;
    const QJsonArray rows = QJsonDocument::fromJson(file.readAll()).array();
    for (const QJsonValue& row : rows) {
        const QJsonObject object = row.toObject();
        Entry entry{object.value(QLatin1String("key")).toString(), {}};
        for (const QString& language : languages) {
            const QJsonValue text = object.value(language);
            if (text.isString())
                entry.texts.insert(language, text.toString());
        }
        entries.append(std::move(entry));
    }
    return entries;
}

const QHash<QString, QHash<QString, QString>>& byKey()
{
    static const QHash<QString, QHash<QString, QString>> index = [] {
        QHash<QString, QHash<QString, QString>> keys;
        for (const Entry& entry : table())
            keys.insert(entry.key, entry.texts);
        // Language by language, so a platform wording missing in one language leaves the
        // main table's there rather than dropping to English.
        for (const Entry& entry : platformTable()) {
            QHash<QString, QString>& texts = keys[entry.key];
            for (auto text = entry.texts.cbegin(); text != entry.texts.cend(); ++text)
                texts.insert(text.key(), text.value());
        }
        return keys;
    }();
    return index;
}

} // namespace

const QList<Entry>& table()
{
    static const QList<Entry> entries = readTable(QStringLiteral(":/orvanne/ui/strings.json"));
    return entries;
}

const QList<Entry>& platformTable()
{
    // The build puts its platform's file under this one name (see CMakeLists.txt).
    static const QList<Entry> entries = readTable(QStringLiteral(":/orvanne/ui/strings_platform.json"));
    return entries;
}

QString languageFor(const QStringList& preferred)
{
    if (preferred.isEmpty())
        return QStringLiteral("en");
    const QString& first = preferred.first();
    for (const char* traditional : {"zh-Hant", "zh-TW", "zh-HK"}) {
        if (first.startsWith(QLatin1String(traditional)))
            return QStringLiteral("zh-Hant");
    }
    if (first.startsWith(QLatin1String("zh")))
        return QStringLiteral("zh");
    if (first.startsWith(QLatin1String("ja")))
        return QStringLiteral("ja");
    return QStringLiteral("en");
}

QString lang()
{
    static const QString chosen = languageFor(QLocale().uiLanguages());
    return chosen;
}

QString text(const QString& key, const QString& argument)
{
    return textIn(lang(), key, argument);
}

QString textIn(const QString& language, const QString& key, const QString& argument)
{
    QString found = key;
    const auto entry = byKey().constFind(key);
    if (entry != byKey().constEnd()) {
        if (const auto inLang = entry->constFind(language); inLang != entry->constEnd())
            found = *inLang;
        else if (const auto inEnglish = entry->constFind(QStringLiteral("en")); inEnglish != entry->constEnd())
            found = *inEnglish;
    }
    return found.replace(QLatin1String("%@"), argument);
}

} // namespace orvanne::L
