#pragma once
// Building request URLs under a base URL the user or the service chose.

#include <QString>
#include <QUrl>

namespace glimmerlink {

// `base` with `path` appended after exactly one slash. The base's own path is kept, so a
// service mounted under a folder ("https://host/api") keeps it ("https://host/api/v1/…");
// `path` is relative ("v1/relay/device") and its own slashes are kept.
[[nodiscard]] QUrl appendPath(const QUrl& base, const QString& path);

} // namespace glimmerlink
