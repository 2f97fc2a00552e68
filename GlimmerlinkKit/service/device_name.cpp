#include "GlimmerlinkKit/service/device_name.h"

#include <QList>

namespace glimmerlink::DeviceName {

QString choose(const std::optional<QString>& prettyName, const QString& hostName)
{
    if (prettyName && !prettyName->isEmpty())
        return *prettyName;
    if (!hostName.isEmpty())
        return hostName;
    return fallback;
}

std::optional<QString> prettyNameIn(const QByteArray& machineInfo)
{
    static constexpr QByteArrayView key = "PRETTY_HOSTNAME=";
    for (const QByteArray& line : machineInfo.split('\n')) {
        if (!line.startsWith(key))
            continue;
        QString value = QString::fromUtf8(line.mid(key.size())).trimmed();
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        if (!value.isEmpty())
            return value;
    }
    return std::nullopt;
}

} // namespace glimmerlink::DeviceName
