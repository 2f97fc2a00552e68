#include "GlimmerlinkKit/common/url_path.h"

namespace glimmerlink {

QUrl appendPath(const QUrl& base, const QString& path)
{
    QUrl url = base;
    QString joined = url.path();
    if (!joined.endsWith(u'/'))
        joined += u'/';
    joined += path;
    url.setPath(joined);
    return url;
}

} // namespace glimmerlink
