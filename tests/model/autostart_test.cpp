// Starting with the session: the panel's switch (the model's startAtLogin) writes and removes
// the entry in the user's own autostart folder, and the entry starts this very program in the
// tray.

#include "OrvanneCompanion/model/autostart.h"
#include "tests/model/model_fixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace orvanne;
using namespace orvanne::testing;

namespace {

// The entry's keys, as a desktop reads them.
std::map<QString, QString> entryKeys()
{
    std::map<QString, QString> keys;
    QFile file(Autostart::entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            keys.emplace(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return keys;
}

class StartAtLogin : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        m_before = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }
    void TearDown() override
    {
        model.reset();
        qputenv("XDG_CONFIG_HOME", m_before);
        ModelTest::TearDown();
    }

    QTemporaryDir m_config;
    QByteArray m_before;
};

TEST_F(StartAtLogin, theSwitchWritesAndRemovesTheUsersOwnEntry)
{
    start();
    EXPECT_FALSE(model->startAtLogin());
    QSignalSpy changed(model.get(), &CompanionModel::startAtLoginChanged);

    model->setStartAtLogin(true);
    EXPECT_TRUE(model->startAtLogin());
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(Autostart::entryPath(), m_config.filePath("autostart/orvanne-companion.desktop"));
    const auto keys = entryKeys();
    const QString program = QCoreApplication::applicationFilePath();
    EXPECT_EQ(keys.at("Type"), "Application");
    EXPECT_EQ(keys.at("Exec"), "\"" + program + "\" --background");
    EXPECT_EQ(keys.at("TryExec"), program);

    // A model made later (the next start) reads the choice back.
    model.reset();
    start();
    EXPECT_TRUE(model->startAtLogin());

    QSignalSpy changedAgain(model.get(), &CompanionModel::startAtLoginChanged);
    model->setStartAtLogin(false);
    EXPECT_FALSE(model->startAtLogin());
    EXPECT_EQ(changedAgain.count(), 1);
    EXPECT_FALSE(QFile::exists(Autostart::entryPath()));
}

TEST_F(StartAtLogin, anEntryTheDesktopSwitchedOffCountsAsOff)
{
    for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        SCOPED_TRACE(off);
        ASSERT_TRUE(Autostart::setEnabled(true, QStringLiteral("/usr/bin/orvanne-companion")));
        EXPECT_TRUE(Autostart::enabled());
        QFile file(Autostart::entryPath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(QByteArray(off) + '\n');
        file.close();
        EXPECT_FALSE(Autostart::enabled());
    }
}

TEST_F(StartAtLogin, aFolderThatCannotBeWrittenLeavesTheSwitchOff)
{
    // A file where the autostart folder should be.
    QFile blocker(m_config.filePath("autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    start();
    QSignalSpy changed(model.get(), &CompanionModel::startAtLoginChanged);
    model->setStartAtLogin(true);
    EXPECT_FALSE(model->startAtLogin());
    EXPECT_EQ(changed.count(), 1) << "the switch is told to spring back";
}

struct ExecCase {
    const char* name;
    QString program;
    QString exec;  // the Exec value as written in the file
};

void PrintTo(const ExecCase& c, std::ostream* os) { *os << c.name; }

class ExecQuoting : public StartAtLogin, public ::testing::WithParamInterface<ExecCase> {};

TEST_P(ExecQuoting, theProgramPathSurvivesTheDesktopEntryRules)
{
    ASSERT_TRUE(Autostart::setEnabled(true, GetParam().program));
    EXPECT_EQ(entryKeys().at("Exec"), GetParam().exec + " --background");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExecQuoting,
    ::testing::Values(ExecCase{"plain", "/usr/bin/orvanne-companion", R"("/usr/bin/orvanne-companion")"},
                      ExecCase{"spaces", "/home/me/My Games/orvanne-companion", R"("/home/me/My Games/orvanne-companion")"},
                      // Inside quotes the desktop entry format escapes " ` $ \ with a backslash,
                      // and the value's own string escaping doubles every backslash once more.
                      ExecCase{"reserved", R"(/opt/a"b`c$d\e/orvanne-companion)",
                               R"("/opt/a\\"b\\`c\\$d\\\\e/orvanne-companion")"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
