#pragma once
// Cutting text the user or the service wrote to a length.

#include <QString>

namespace glimmerlink {

// The first `count` user-perceived characters (grapheme clusters) of `text`: an emoji
// sequence, a letter with its combining accents or a Hangul syllable made of jamo counts once
// and is never split, so the cut text shows nothing broken. All of `text` when it has no more.
[[nodiscard]] QString firstCharacters(const QString& text, int count);

} // namespace glimmerlink
