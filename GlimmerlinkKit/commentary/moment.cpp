#include "GlimmerlinkKit/commentary/moment.h"

#include <QJsonArray>

namespace glimmerlink {

namespace {
void putText(QJsonObject& object, const char* key, const std::optional<QString>& value)
{
    if (value && !value->isEmpty())
        object.insert(QLatin1String(key), *value);
}
} // namespace

QJsonObject Moment::body(const std::optional<GameState>& where,
                         const std::optional<Session>& session) const
{
    QJsonObject object;
    object.insert(QStringLiteral("kind"), kind);
    if (level)
        object.insert(QStringLiteral("level"), qint64(*level));
    putText(object, "title", title);
    putText(object, "name", name);
    putText(object, "zone", zone);
    putText(object, "text", text);

    if (where) {
        QJsonObject place;
        putText(place, "zone", where->zone);
        putText(place, "subzone", where->subzone);
        if (!place.isEmpty())
            object.insert(QStringLiteral("where"), place);
    }
    if (session) {
        object.insert(QStringLiteral("session"),
                      QJsonObject{{QStringLiteral("minutes"), qint64(session->minutes)},
                                  {QStringLiteral("deaths"), qint64(session->deaths)},
                                  {QStringLiteral("said"), QJsonArray::fromStringList(session->said)}});
    }
    return object;
}

} // namespace glimmerlink
