// Text cut to a number of characters as the user counts them.

#include "GlimmerlinkKit/common/first_characters.h"

#include <gtest/gtest.h>

namespace {

TEST(FirstCharacters, CountsWhatTheUserSeesAsOneCharacter)
{
    const QString family = QStringLiteral("👨‍👩‍👧");  // three people joined: one character
    const struct {
        const char* name;
        QString text;
        int count;
        QString first;
    } cases[] = {
        {"ascii", QStringLiteral("abcdef"), 3, QStringLiteral("abc")},
        {"exactly_as_long", QStringLiteral("abc"), 3, QStringLiteral("abc")},
        {"shorter", QStringLiteral("ab"), 3, QStringLiteral("ab")},
        {"empty", QString(), 3, QString()},
        {"none_asked", QStringLiteral("abc"), 0, QString()},
        {"surrogate_pair", QStringLiteral("🐉🐉🐉"), 2, QStringLiteral("🐉🐉")},
        {"combining_accent", QStringLiteral("e\u0301e\u0301e\u0301"), 2, QStringLiteral("e\u0301e\u0301")},
        {"joined_emoji", family + family + family, 2, family + family},
        {"flag", QStringLiteral("🇯🇵🇨🇳"), 1, QStringLiteral("🇯🇵")},
        {"hangul_jamo", QStringLiteral("\u1100\u1161\u11A8\u1100\u1161"), 1, QStringLiteral("\u1100\u1161\u11A8")},
        {"crlf", QStringLiteral("\r\nab"), 1, QStringLiteral("\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(glimmerlink::firstCharacters(c.text, c.count), c.first);
    }
}

} // namespace
