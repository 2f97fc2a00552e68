#include "OrvanneCompanion/ui/strings/localization.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QSet>
#include <gtest/gtest.h>

using namespace orvanne;

namespace {

// The lookups below read English; languages from the environment are tried in child processes.
class EnglishInterface : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("ORVANNE_L_CHILD"))
            QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    }
};
const auto* const english = ::testing::AddGlobalTestEnvironment(new EnglishInterface);

bool hasCjk(const QString& text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u >= 0x3040 && u <= 0x30ff) || (u >= 0x4e00 && u <= 0x9fff))
            return true;
    }
    return false;
}

} // namespace

// Each key in all four languages, the argument marker exactly where the English has it, and
// nothing in the file that the reader would drop without a word (a misspelt language code).
TEST(Localization, TableIsComplete)
{
    const QList<L::Entry>& table = L::table();
    // The 124 texts every platform shares; the panel's controls for a game folder chosen by
    // hand, for showing the game card and for a language without speech (4); how much she talks,
    // her volume, her topics and what she said (20); the capture's source and the desktop's
    // screen sharing (7); starting at login (1); a pairing the keyring would not keep (1); a
    // locked keyring and its Unlock (2).
    ASSERT_EQ(table.size(), 159);
    EXPECT_EQ(table.first().key, "title");
    EXPECT_EQ(table.last().key, "talk.offlineLine");

    QSet<QString> seen;
    for (const L::Entry& entry : table) {
        SCOPED_TRACE(entry.key.toStdString());
        EXPECT_FALSE(seen.contains(entry.key)) << "duplicate key";
        seen.insert(entry.key);
        const qsizetype markers = entry.texts.value("en").count(QLatin1String("%@"));
        EXPECT_LE(markers, 1);
        for (const QString& language : L::languages) {
            SCOPED_TRACE(language.toStdString());
            ASSERT_TRUE(entry.texts.contains(language));
            const QString text = entry.texts.value(language);
            EXPECT_FALSE(text.trimmed().isEmpty());
            EXPECT_EQ(text.count(QLatin1String("%@")), markers);
            // Only the product name is the same in every language.
            if (language != "en" && entry.key != "title") {
                EXPECT_TRUE(hasCjk(text)) << "untranslated: " << text.toStdString();
            }
        }
    }

    QFile file(":/orvanne/ui/strings.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonParseError error{};
    const QJsonArray rows = QJsonDocument::fromJson(file.readAll(), &error).array();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    for (const QJsonValue& row : rows) {
        for (const QString& field : row.toObject().keys())
            EXPECT_TRUE(field == "key" || L::languages.contains(field)) << field.toStdString();
    }
}

// The platform's wordings replace texts of the main table, in all four languages, with the
// argument marker where the main text has it; and the main table keeps its own wording of each
// for the platform it was written for.
TEST(Localization, PlatformTableOnlyRewordsKnownKeys)
{
    QHash<QString, L::Entry> main;
    for (const L::Entry& entry : L::table())
        main.insert(entry.key, entry);
#if defined(Q_OS_LINUX)
    EXPECT_FALSE(L::platformTable().isEmpty());
#endif
    for (const L::Entry& entry : L::platformTable()) {
        SCOPED_TRACE(entry.key.toStdString());
        ASSERT_TRUE(main.contains(entry.key)) << "a platform text for a key the table does not have";
        const L::Entry& original = main.value(entry.key);
        for (const QString& language : L::languages) {
            SCOPED_TRACE(language.toStdString());
            ASSERT_TRUE(entry.texts.contains(language));
            EXPECT_EQ(entry.texts.value(language).count(QLatin1String("%@")),
                      original.texts.value(language).count(QLatin1String("%@")));
            EXPECT_EQ(L::textIn(language, entry.key), entry.texts.value(language));
            EXPECT_NE(original.texts.value(language), entry.texts.value(language)) << "the same as the main text";
        }
    }
}

#if defined(Q_OS_LINUX)
// Nothing a Linux user reads speaks of another platform's machine, keys, settings or phone.
TEST(Localization, LinuxTextsNameNoMacThings)
{
    struct Word {
        const char* name;
        QString text;
    };
    const Word words[] = {
        {"the Mac", "Mac"},
        {"its command key", "⌘"},
        {"Option key", "Option"},
        {"Command key", "Command"},
        {"its phone", "iPhone"},
        {"System Settings", "System Settings"},
        {"System Settings (zh)", "系统设置"},
        {"System Settings (zh-Hant)", "系統設定"},
        {"System Settings (ja)", "システム設定"},
        {"Privacy & Security", "Privacy & Security"},
        {"Privacy & Security (zh)", "隐私与安全性"},
        {"Privacy & Security (zh-Hant)", "隱私權與安全性"},
        {"Privacy & Security (ja)", "プライバシーとセキュリティ"},
        {"the Applications folder", "Applications"},
        {"the Applications folder (zh)", "应用程序"},
        {"the Applications folder (zh-Hant)", "應用程式"},
        {"the Applications folder (ja)", "アプリケーション"},
        {"Screen Recording", "Screen Recording"},
        {"Screen Recording (zh)", "屏幕录制"},
        {"Screen Recording (zh-Hant)", "螢幕錄製"},
        {"Screen Recording (ja)", "画面収録"},
    };
    for (const L::Entry& entry : L::table()) {
        for (const QString& language : L::languages) {
            const QString text = L::textIn(language, entry.key);
            for (const Word& word : words)
                EXPECT_FALSE(text.contains(word.text))
                    << entry.key.toStdString() << " in " << language.toStdString() << " names " << word.name << ": "
                    << text.toStdString();
        }
    }
}
#endif

TEST(Localization, LanguageFromTheFirstPreferredLanguage)
{
    struct Case {
        const char* name;
        QStringList preferred;
        const char* expected;
    };
    const Case cases[] = {
        {"Hong Kong is Traditional", {"zh-HK", "zh-Hant-HK"}, "zh-Hant"},
        {"Taiwan is Traditional", {"zh-TW"}, "zh-Hant"},
        {"explicit Traditional script", {"zh-Hant-TW"}, "zh-Hant"},
        {"Singapore is Simplified", {"zh-SG", "zh-Hans-SG"}, "zh"},
        {"mainland", {"zh-Hans-CN"}, "zh"},
        {"Japanese", {"ja-JP"}, "ja"},
        {"French falls back to English", {"fr-FR", "ja"}, "en"},
        {"only the first entry counts", {"en-GB", "zh-TW"}, "en"},
        {"prefixes are case-sensitive", {"ZH-TW"}, "en"},
        {"C locale", {"C"}, "en"},
        {"empty list", {}, "en"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(L::languageFor(c.preferred), c.expected) << c.name;
}

TEST(Localization, LookupSubstitutesTheArgument)
{
    ASSERT_EQ(L::lang(), "en");
    struct Case {
        const char* name;
        QString key;
        QString argument;
        QString expected;
    };
    const Case cases[] = {
        {"version with an argument", "version", "1.2", "Version 1.2"},
        {"version without one keeps the space", "version", "", "Version "},
        {"title has no marker", "title", "ignored", "Orvanne"},
        {"an argument is inserted as it is", "addon.failed", "disk %@ full", "Could not install: disk %@ full"},
        {"unknown key shows itself", "no.such.key %@", "x", "no.such.key x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(L::text(c.key, c.argument), c.expected) << c.name;
}

TEST(Localization, LanguageIsFixedForTheLifeOfTheProcess)
{
    const QString first = L::lang();
    const QString quit = L::text("quit");
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    ASSERT_TRUE(QLocale().uiLanguages().first().startsWith("ja"));
    EXPECT_EQ(L::lang(), first);
    EXPECT_EQ(L::text("quit"), quit);
}

// ---- The language the user's environment asks for -----------------------------------------

TEST(LocalizationChild, ReportsLanguageAndText)
{
    if (!qEnvironmentVariableIsSet("ORVANNE_L_CHILD"))
        GTEST_SKIP() << "runs only as the child of Localization.LanguageFromTheEnvironment";
    std::printf("lang=%s\ntext=%s\n", qPrintable(L::lang()), qPrintable(L::text("version", "1.2")));
}

TEST(Localization, LanguageFromTheEnvironment)
{
    struct Case {
        const char* name;
        QStringList variables;
        QString expected;
    };
    const Case cases[] = {
        {"LANG Taiwan", {"LANG=zh_TW.UTF-8"}, "zh-Hant"},
        {"LANG Singapore", {"LANG=zh_SG.UTF-8"}, "zh"},
        {"LANGUAGE list before LANG", {"LANGUAGE=ja:en", "LANG=en_US.UTF-8"}, "ja"},
        {"LC_ALL over LANG", {"LC_ALL=zh_HK.UTF-8", "LANG=en_US.UTF-8"}, "zh-Hant"},
        {"LC_MESSAGES", {"LC_MESSAGES=ja_JP.UTF-8", "LANG=fr_FR.UTF-8"}, "ja"},
        {"French", {"LANG=fr_FR.UTF-8"}, "en"},
        {"C locale", {"LANG=C"}, "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            env.remove(QString::fromLatin1(var));
        for (const QString& variable : c.variables)
            env.insert(variable.section('=', 0, 0), variable.section('=', 1));
        env.insert("ORVANNE_L_CHILD", "1");
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=LocalizationChild.*"});
        ASSERT_TRUE(child.waitForFinished(60'000));
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        EXPECT_TRUE(output.contains("lang=" + c.expected + "\n")) << output.toStdString();
        QString version;
        for (const L::Entry& entry : L::table()) {
            if (entry.key == "version")
                version = entry.texts.value(c.expected).replace("%@", "1.2");
        }
        EXPECT_TRUE(output.contains("text=" + version + "\n")) << output.toStdString();
    }
}
