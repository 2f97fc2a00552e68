#include "OrvanneCompanion/stores/secret_store.h"

#include "OrvanneCompanion/common/log.h"
#include "OrvanneCompanion/common/preview.h"
#include "OrvanneCompanion/stores/keychain.h"
#include "tests/stores/keyring.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orvanne;
using orvanne::testing::keyringItems;

namespace {

const SecretItem first{QStringLiteral("tarsel.test.first"), QStringLiteral("default"), QStringLiteral("First test secret")};
const SecretItem second{QStringLiteral("tarsel.test.second"), QStringLiteral("default"), QStringLiteral("Second test secret")};

// Runs against the gnome-keyring daemon that scripts/with-services puts on the session bus.
class SecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under scripts/with-services";
        SecretStore::remove(first);
        SecretStore::remove(second);
    }
    void TearDown() override
    {
        Preview::on = false;
        SecretStore::remove(first);
        SecretStore::remove(second);
    }
};

} // namespace

TEST_F(SecretStoreTest, BytesRoundTripUnchanged)
{
    struct Case {
        const char* name;
        QByteArray data;
    };
    const Case cases[] = {
        {"text", QByteArray("lk_4f9a2c7e")},
        {"json", QByteArray(R"({"deviceId":"d-1","deviceToken":"t-2"})")},
        {"binary with NUL and 0xff", QByteArray("\x00\xff\x01 \xfe\x00", 6)},
        {"empty", QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SecretStore::save(first, c.data));
        const std::optional<QByteArray> loaded = SecretStore::load(first);
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(*loaded, c.data);
    }
}

TEST_F(SecretStoreTest, SaveTwiceLeavesOneItemWithTheLatestData)
{
    ASSERT_TRUE(SecretStore::save(first, "one"));
    ASSERT_TRUE(SecretStore::save(first, "two"));

    const auto items = keyringItems(first.service);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].secret, "two");
    EXPECT_EQ(items[0].label, first.label);
    EXPECT_EQ(SecretStore::load(first), QByteArray("two"));
}

TEST_F(SecretStoreTest, RemoveForgetsOnlyItsOwnItem)
{
    ASSERT_TRUE(SecretStore::save(first, "one"));
    ASSERT_TRUE(SecretStore::save(second, "other"));

    SecretStore::remove(first);
    SecretStore::remove(first); // nothing left to remove: no error

    EXPECT_EQ(SecretStore::load(first), std::nullopt);
    EXPECT_TRUE(keyringItems(first.service).isEmpty());
    EXPECT_EQ(SecretStore::load(second), QByteArray("other"));
}

// The address is the service and account alone, so an item another program stored there is
// the same item, and a save replaces it rather than adding a second one.
TEST_F(SecretStoreTest, ItemStoredByAnotherProgramIsTheSameItem)
{
    ASSERT_TRUE(orvanne::testing::storeWithSecretTool(first.service, "from elsewhere"));
    EXPECT_EQ(SecretStore::load(first), QByteArray("from elsewhere"));

    ASSERT_TRUE(SecretStore::save(first, "ours"));
    const auto items = keyringItems(first.service);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].secret, "ours");
}

TEST_F(SecretStoreTest, ScreenshotModeLoadsNothingEvenWhenAnItemExists)
{
    ASSERT_TRUE(SecretStore::save(first, "present"));
    Preview::on = true;
    EXPECT_EQ(SecretStore::load(first), std::nullopt);
    Preview::on = false;
    EXPECT_EQ(SecretStore::load(first), QByteArray("present"));
}

// ---- Without a Secret Service -------------------------------------------------------------
//
// The session bus is fixed for the life of a process, so each situation runs in a child copy
// of this binary with its own bus address and its own empty home and XDG folders. The child
// runs the test below; the parent then looks at every file the child could have written.

namespace {

constexpr const char* childFlag = "ORVANNE_SECRETS_CHILD";
const QByteArray childSecret = "lk_child-7f3a9c-do-not-write";

// A session bus with no service files, so nothing can be started to answer for secrets.
class BareBus {
public:
    explicit BareBus(const QString& folder)
    {
        const QString config = folder + "/bus.conf";
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
)").arg(folder).toUtf8());
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (m_daemon.waitForStarted() && m_daemon.waitForReadyRead(10'000))
            m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    }
    ~BareBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    [[nodiscard]] QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

} // namespace

TEST(SecretStoreWithoutService, ChildLoadsNothingAndSavesNothing)
{
    if (!qEnvironmentVariableIsSet(childFlag))
        GTEST_SKIP() << "runs only as the child of SecretStoreWithoutService.NothingIsKeptAnywhere";

    EXPECT_EQ(SecretStore::load(first), std::nullopt);
    EXPECT_FALSE(SecretStore::save(first, childSecret));
    EXPECT_FALSE(SecretStore::save(first, childSecret));
    SecretStore::remove(first);
    EXPECT_FALSE(Keychain::save(QString::fromUtf8(childSecret)));
    EXPECT_EQ(Keychain::load(), std::nullopt);
    Log::flush();
}

TEST(SecretStoreWithoutService, NothingIsKeptAnywhere)
{
    struct Case {
        const char* name;
        bool bareBus; // else: the bus address leads nowhere
    };
    const Case cases[] = {
        {"no session bus at all", false},
        {"a session bus where no Secret Service answers", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString tree = root.path() + "/tree";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString folder = tree + "/" + QString::fromLatin1(var).toLower();
            ASSERT_TRUE(QDir().mkpath(folder));
            env.insert(QString::fromLatin1(var), folder);
        }
        QFile::setPermissions(tree + "/xdg_runtime_dir", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.remove(QStringLiteral("SECRET_BACKEND"));
        env.insert(QString::fromLatin1(childFlag), QStringLiteral("1"));

        std::optional<BareBus> bus;
        if (c.bareBus) {
            bus.emplace(root.path());
            ASSERT_FALSE(bus->address().isEmpty()) << "dbus-daemon did not start";
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        } else {
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), "unix:path=" + root.path() + "/no-bus-here");
        }

        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=SecretStoreWithoutService.ChildLoadsNothingAndSavesNothing")});
        ASSERT_TRUE(child.waitForFinished(120'000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();

        // The log says why, once, and nothing anywhere holds the secret.
        QByteArray log;
        QDirIterator files(tree, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            const QByteArray bytes = file.readAll();
            EXPECT_FALSE(bytes.contains(childSecret)) << file.fileName().toStdString();
            if (file.fileName().endsWith("Orvanne Companion.log"))
                log = bytes;
        }
        EXPECT_EQ(log.count("secrets: "), 1) << log.toStdString();
        EXPECT_EQ(log.count('\n'), 1) << log.toStdString();
    }
}
