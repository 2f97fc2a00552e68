#include "OrvanneCompanion/stores/keychain.h"

#include "OrvanneCompanion/common/preview.h"
#include "OrvanneCompanion/stores/secret_store.h"
#include "tests/stores/keyring.h"

#include <gtest/gtest.h>

using namespace orvanne;
using orvanne::testing::keyringItems;

namespace {

const QString service = QStringLiteral("tarsel.wow-companion");

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override { Keychain::clear(); }
    void TearDown() override
    {
        Preview::on = false;
        Keychain::clear();
    }
};

} // namespace

TEST_F(KeychainTest, LinkKeyIsStoredAsUtf8UnderItsService)
{
    const QString key = QStringLiteral("lk_Ωmega-4f9a");
    ASSERT_TRUE(Keychain::save(key));

    const auto items = keyringItems(service);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].secret, key.toUtf8());
    EXPECT_EQ(Keychain::load(), key);
}

TEST_F(KeychainTest, SaveTwiceKeepsOnlyTheSecondKey)
{
    ASSERT_TRUE(Keychain::save(QStringLiteral("lk_first")));
    ASSERT_TRUE(Keychain::save(QStringLiteral("lk_second")));
    EXPECT_EQ(keyringItems(service).size(), 1);
    EXPECT_EQ(Keychain::load(), QStringLiteral("lk_second"));
}

TEST_F(KeychainTest, LoadsNothing)
{
    struct Case {
        const char* name;
        void (*arrange)();
    };
    const Case cases[] = {
        {"no item", [] {}},
        {"after clearing", [] { Keychain::save(QStringLiteral("lk_gone")); Keychain::clear(); }},
        {"data that is not UTF-8",
         [] { SecretStore::save({service, QStringLiteral("default"), QStringLiteral("broken")}, QByteArray("lk_\xff\xfe", 5)); }},
        {"screenshot mode, with a key stored", [] { Keychain::save(QStringLiteral("lk_hidden")); Preview::on = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(Keychain::load(), std::nullopt);
        Preview::on = false;
        Keychain::clear();
    }
}
