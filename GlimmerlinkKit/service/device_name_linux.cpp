// Linux: the pretty name is the one systemd-hostnamed keeps in /etc/machine-info (what
// `hostnamectl set-hostname --pretty` writes and desktops show); reading the file needs no
// bus and works where hostnamed is not running.

#include "GlimmerlinkKit/service/device_name.h"

#include <QFile>
#include <QSysInfo>

namespace glimmerlink::DeviceName {

QString current()
{
    std::optional<QString> pretty;
    QFile info(QStringLiteral("/etc/machine-info"));
    if (info.open(QIODevice::ReadOnly))
        pretty = prettyNameIn(info.readAll());
    return choose(pretty, QSysInfo::machineHostName());
}

} // namespace glimmerlink::DeviceName
