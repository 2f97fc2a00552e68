#include "OrvanneCompanion/stores/account_store.h"

#include "OrvanneCompanion/common/preview.h"
#include "tests/stores/keyring.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace orvanne;
using orvanne::testing::keyringItems;
using orvanne::testing::storeWithSecretTool;

namespace {

const QString service = QStringLiteral("tarsel.companion.account");

AccountStore::Session session(const QDateTime& expiresAt, const QString& email = QStringLiteral("ana@example.org"))
{
    return {QStringLiteral("eyJhbGciOi.id-token"), QStringLiteral("AMf-refresh-token"), expiresAt, email};
}

// 2025-03-01T18:04:05.250Z is 762545045.25 seconds after 2001-01-01T00:00:00Z.
const QDateTime quarterPast = QDateTime::fromString(QStringLiteral("2025-03-01T18:04:05.250Z"), Qt::ISODateWithMs);

class AccountStoreTest : public ::testing::Test {
protected:
    void SetUp() override { AccountStore::clear(); }
    void TearDown() override
    {
        Preview::on = false;
        AccountStore::clear();
    }
};

} // namespace

TEST_F(AccountStoreTest, SessionRoundTripsExactly)
{
    struct Case {
        const char* name;
        AccountStore::Session session;
    };
    const Case cases[] = {
        {"milliseconds kept", session(quarterPast)},
        {"a local-time expiry", session(QDateTime(QDate(2030, 7, 14), QTime(9, 30, 0, 999), QTimeZone("Asia/Tokyo")))},
        {"before 2001 (negative seconds)", session(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 1), Qt::UTC))},
        {"non-ASCII e-mail and quotes in tokens",
         {QStringLiteral("id\"token\\"), QStringLiteral("refresh\n"), quarterPast, QStringLiteral("李雷@例子.中国")}},
        {"empty strings", {QString(), QString(), quarterPast, QString()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountStore::save(c.session);
        const std::optional<AccountStore::Session> loaded = AccountStore::load();
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(*loaded, c.session);
        EXPECT_EQ(loaded->expiresAt.toMSecsSinceEpoch(), c.session.expiresAt.toMSecsSinceEpoch());
    }
}

// One item, holding exactly the four fields, expiresAt in seconds since 1 January 2001.
TEST_F(AccountStoreTest, StoredFormIsTheSessionJson)
{
    AccountStore::save(session(quarterPast.addDays(-1)));
    AccountStore::save(session(quarterPast));

    const auto items = keyringItems(service);
    ASSERT_EQ(items.size(), 1);
    QJsonParseError error{};
    const QJsonObject stored = QJsonDocument::fromJson(items[0].secret, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << items[0].secret.toStdString();
    EXPECT_EQ(stored.keys(), (QStringList{"email", "expiresAt", "idToken", "refreshToken"}));
    EXPECT_EQ(stored.value("idToken"), QJsonValue("eyJhbGciOi.id-token"));
    EXPECT_EQ(stored.value("refreshToken"), QJsonValue("AMf-refresh-token"));
    EXPECT_EQ(stored.value("email"), QJsonValue("ana@example.org"));
    ASSERT_TRUE(stored.value("expiresAt").isDouble());
    EXPECT_DOUBLE_EQ(stored.value("expiresAt").toDouble(), 762545045.25);
}

// Written by another encoder: any key order, a whole number of seconds.
TEST_F(AccountStoreTest, ReadsASessionStoredElsewhere)
{
    ASSERT_TRUE(storeWithSecretTool(service, R"({"email":"ana@example.org","expiresAt":762545045,)"
                                             R"("refreshToken":"AMf-refresh-token","idToken":"eyJhbGciOi.id-token"})"));
    EXPECT_EQ(AccountStore::load(), session(quarterPast.addMSecs(-250)));
}

TEST_F(AccountStoreTest, LoadsNothing)
{
    struct Case {
        const char* name;
        QByteArray stored; // through secret-tool; empty: arrange() sets things up instead
        void (*arrange)();
        bool itemStays;
    };
    const Case cases[] = {
        {"no item", {}, [] {}, false},
        {"after clearing", {}, [] { AccountStore::save(session(quarterPast)); AccountStore::clear(); }, false},
        {"not JSON", "idToken=abc", [] {}, true},
        {"a JSON array", "[1,2]", [] {}, true},
        {"missing email", R"({"idToken":"a","refreshToken":"b","expiresAt":1})", [] {}, true},
        {"expiresAt as a string", R"({"idToken":"a","refreshToken":"b","expiresAt":"1","email":"c"})", [] {}, true},
        {"a session that could not be encoded", {}, [] { AccountStore::save(session(QDateTime())); }, true},
        {"screenshot mode, with a session stored", {}, [] { AccountStore::save(session(quarterPast)); Preview::on = true; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.stored.isEmpty()) {
            ASSERT_TRUE(storeWithSecretTool(service, c.stored));
        }
        c.arrange();
        EXPECT_EQ(AccountStore::load(), std::nullopt);
        // A broken item is left alone; the next save replaces it.
        EXPECT_EQ(keyringItems(service).size(), c.itemStays ? 1 : 0);
        Preview::on = false;
        AccountStore::save(session(quarterPast));
        EXPECT_EQ(AccountStore::load(), session(quarterPast));
        EXPECT_EQ(keyringItems(service).size(), 1);
        AccountStore::clear();
    }
}
