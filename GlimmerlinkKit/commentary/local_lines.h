#pragma once
// The built-in line for every moment kind, in English and Chinese, read by the local speech
// synthesiser whenever the service's voice is not available.

#include "GlimmerlinkKit/commentary/moment.h"

#include <QHash>
#include <QString>

namespace glimmerlink::LocalLines {

// Moment kind → template with "{name}", "{title}", "{zone}", "{text}" and "{level}".
// Built once, immutable afterwards: safe to read from any thread.
const QHash<QString, QString>& en();
const QHash<QString, QString>& zh();

// The moment's template with its fields filled in, trimmed of spaces and tabs at both ends;
// empty for a kind without a template (the caller then has nothing to say).
QString line(const Moment& moment, bool chinese);

} // namespace glimmerlink::LocalLines
