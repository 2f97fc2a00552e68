#include "GlimmerlinkKit/common/first_characters.h"

#include <QTextBoundaryFinder>

namespace glimmerlink {

QString firstCharacters(const QString& text, int count)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    for (int seen = 0; seen < count; ++seen) {
        if (graphemes.toNextBoundary() < 0)
            return text;
    }
    return text.left(graphemes.position());
}

} // namespace glimmerlink
