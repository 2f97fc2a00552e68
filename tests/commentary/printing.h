#pragma once
// Readable failure messages for the commentary's value types.

#include "GlimmerlinkKit/commentary/moment.h"

#include <ostream>

namespace glimmerlink {

inline void PrintTo(const Moment& m, std::ostream* os)
{
    *os << m.kind.toStdString();
    if (m.level)
        *os << " level=" << *m.level;
    auto text = [os](const char* key, const std::optional<QString>& v) {
        if (v)
            *os << ' ' << key << "=\"" << v->toStdString() << '"';
    };
    text("title", m.title);
    text("name", m.name);
    text("zone", m.zone);
    text("text", m.text);
}

} // namespace glimmerlink
