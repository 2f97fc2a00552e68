// The computer's name as linking and pairing send it: the pretty name, else the host name,
// else the fallback; the pretty name as systemd's machine-info file holds it.

#include "GlimmerlinkKit/service/device_name.h"

#include <gtest/gtest.h>

namespace glimmerlink {
namespace {

TEST(DeviceName, PrettyNameThenHostNameThenMac)
{
    const struct {
        const char* name;
        std::optional<QString> pretty;
        QString host;
        QString sent;
    } rows[] = {
        {"prettyNameWins", QStringLiteral("Anna's Laptop"), QStringLiteral("anna-x1"), QStringLiteral("Anna's Laptop")},
        {"noPrettyName", std::nullopt, QStringLiteral("anna-x1"), QStringLiteral("anna-x1")},
        {"emptyPrettyName", QString(), QStringLiteral("anna-x1"), QStringLiteral("anna-x1")},
        {"prettyNameWithoutHostName", QStringLiteral("客厅的电脑"), QString(), QStringLiteral("客厅的电脑")},
        {"nothingAtAll", std::nullopt, QString(), QStringLiteral("Linux computer")},
        {"emptyEverything", QString(), QString(), QStringLiteral("Linux computer")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DeviceName::choose(row.pretty, row.host), row.sent) << row.name;
}

TEST(DeviceName, PrettyNameFromMachineInfo)
{
    const struct {
        const char* name;
        QByteArray file;
        std::optional<QString> pretty;
    } rows[] = {
        {"quoted", "PRETTY_HOSTNAME=\"Anna's Laptop\"\n", QStringLiteral("Anna's Laptop")},
        {"bare", "PRETTY_HOSTNAME=Workshop\n", QStringLiteral("Workshop")},
        {"amongOtherKeys", "ICON_NAME=computer-laptop\nCHASSIS=laptop\nPRETTY_HOSTNAME=\"Den PC\"\nDEPLOYMENT=home\n",
         QStringLiteral("Den PC")},
        {"utf8", "PRETTY_HOSTNAME=\"客厅的电脑\"", QStringLiteral("客厅的电脑")},
        {"spacesAroundTheValue", "PRETTY_HOSTNAME=  \"Den PC\"  \n", QStringLiteral("Den PC")},
        {"emptyQuotes", "PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        {"emptyValue", "PRETTY_HOSTNAME=\n", std::nullopt},
        {"anotherKeyOnly", "CHASSIS=desktop\n", std::nullopt},
        {"keyInsideAComment", "# PRETTY_HOSTNAME=\"Old Name\"\n", std::nullopt},
        {"emptyFile", "", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DeviceName::prettyNameIn(row.file), row.pretty) << row.name;
}

} // namespace
} // namespace glimmerlink
