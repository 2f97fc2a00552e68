// The one settings file: where it lands, and that every part sees what another stored.

#include "GlimmerlinkKit/common/settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(Settings, OneFileUnderTheConfigFolder)
{
    // Qt fixes the folder at the first QSettings of the process; this binary makes none before.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    {
        QSettings written = glimmerlink::settings();
        written.setValue(QStringLiteral("talkKey"), QStringLiteral("rightControl"));
    }
    EXPECT_EQ(glimmerlink::settings().value(QStringLiteral("talkKey")).toString(), QStringLiteral("rightControl"));

    QFile file(config.filePath(QStringLiteral("Orvanne/Companion.conf")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
    EXPECT_TRUE(file.readAll().contains("talkKey=rightControl"));
}

} // namespace
