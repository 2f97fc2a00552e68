// The cache against the real keyring daemon of scripts/with-services, with its login
// collection locked and the desktop's prompter replaced by one that refuses and counts.
#include "OrvanneCompanion/stores/keychain.h"
#include "OrvanneCompanion/stores/secret_cache.h"
#include "tests/stores/keyring_lock.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace orvanne;
using namespace orvanne::testing;

namespace {

const SecretItem first{QStringLiteral("tarsel.test.cache.first"), QStringLiteral("default"), QStringLiteral("cache test one")};
const SecretItem second{QStringLiteral("tarsel.test.cache.second"), QStringLiteral("default"), QStringLiteral("cache test two")};

class SecretCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(prompter.registered());
        ASSERT_TRUE(cache.save(first, "one"));
        ASSERT_TRUE(cache.save(second, "two"));
    }
    void TearDown() override
    {
        EXPECT_TRUE(unlockKeyring());
        QCoro::waitFor(cache.settled());
        cache.remove(first);
        cache.remove(second);
    }

    // Reads both items as the start-up read does, with the keyring locked.
    void readLocked()
    {
        ASSERT_TRUE(lockKeyring());
        cache.read({first, second});
        QCoro::waitFor(cache.settled());
    }

    RefusingPrompter prompter;
    SecretCache& cache = SecretCache::shared();
};

TEST_F(SecretCacheTest, AReadNeverAsksAndReportsTheLock)
{
    readLocked();
    EXPECT_EQ(cache.state(), SecretCache::State::locked);
    EXPECT_TRUE(cache.locked(first));
    EXPECT_TRUE(cache.locked(second));
    // What was held before the lock is still what the cache answers with.
    EXPECT_EQ(cache.value(first), QByteArray("one"));
    EXPECT_EQ(prompter.prompts(), 0);
}

// However many items the lock keeps from us, the user is asked once; a refusal is final for
// that action.
TEST_F(SecretCacheTest, UnlockAsksOnceForAllItems)
{
    readLocked();
    QCoro::waitFor(cache.unlock());
    EXPECT_EQ(prompter.prompts(), 1);
    EXPECT_EQ(cache.state(), SecretCache::State::locked);
}

TEST_F(SecretCacheTest, AnUnlockedKeyringIsReadByTheUnlockWithoutAsking)
{
    readLocked();
    ASSERT_TRUE(unlockKeyring());
    QCoro::waitFor(cache.unlock());
    EXPECT_EQ(prompter.prompts(), 0);
    EXPECT_EQ(cache.state(), SecretCache::State::ready);
    EXPECT_FALSE(cache.locked(first));
}

// A saved value is what the cache answers with from then on, without reading the store: the
// keyring locked right after the save cannot have given it back.
TEST_F(SecretCacheTest, ASavedValueIsCachedWithoutAStoreRead)
{
    ASSERT_TRUE(Keychain::save(QStringLiteral("lk_saved")));
    ASSERT_TRUE(lockKeyring());
    EXPECT_EQ(Keychain::cached(), QStringLiteral("lk_saved"));
    EXPECT_EQ(prompter.prompts(), 0);
    ASSERT_TRUE(unlockKeyring());
    Keychain::clear();
    EXPECT_EQ(Keychain::cached(), std::nullopt);
}

// A save the locked keyring refuses leaves the cache as it was.
TEST_F(SecretCacheTest, ARefusedSaveChangesNothing)
{
    readLocked();
    EXPECT_FALSE(cache.save(first, "refused"));
    EXPECT_EQ(cache.value(first), QByteArray("one"));
    EXPECT_TRUE(cache.locked(first));
}

// A write the keyring took means it is open: the items it kept from us are read again, and
// the lock is no longer reported.
TEST_F(SecretCacheTest, AnAcceptedSaveReadsTheLockedRest)
{
    readLocked();
    ASSERT_TRUE(unlockKeyring());
    ASSERT_TRUE(cache.save(first, "new"));
    QCoro::waitFor(cache.settled());
    EXPECT_EQ(cache.value(second), QByteArray("two"));
    EXPECT_EQ(cache.state(), SecretCache::State::ready);
    EXPECT_EQ(prompter.prompts(), 0);
}

} // namespace
