#pragma once

#include "OrvanneCompanion/stores/secret_store.h"

#include <QList>
#include <QObject>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <map>

namespace orvanne {

// The secrets the companion uses again and again (the link key, the account, the machine
// credentials), held in memory once read. Every remark, question, panel update and reconnect
// reads them here and never waits on the keyring; only reads start on a thread of the cache's
// own, and none of those reads ever asks the user to unlock anything, except unlock(), which
// only a user action calls.
//
// Writes go to the store first and to the cache only once the store took them, so the cache
// never claims more than the keyring holds. Lives on the main thread.
class SecretCache : public QObject {
    Q_OBJECT
public:
    enum class State {
        ready,    // every item asked for was read (or written since)
        reading,  // a read is under way and nothing is known yet for some item
        locked,   // an item sits in a locked keyring: the panel says so until it is read
    };

    // The one cache of the process, owned by the application object.
    static SecretCache& shared();
    ~SecretCache() override;

    [[nodiscard]] State state() const;
    // The item's bytes as last read or written; nothing when there is none, it was not read
    // yet, or the keyring is locked.
    [[nodiscard]] std::optional<QByteArray> value(const SecretItem& item) const;
    // Whether a read of the item is under way.
    [[nodiscard]] bool reading(const SecretItem& item) const;
    // Whether the item's last read found it locked (and nothing was written since).
    [[nodiscard]] bool locked(const SecretItem& item) const;

    // Reads the items afresh in the background, never unlocking.
    void read(const QList<SecretItem>& items);
    // For a user action: reads every item found locked, letting the keyring ask the user once
    // to unlock; a refused prompt is not asked again for the other items. Ends when the read has.
    QCoro::Task<> unlock();
    // Until every item asked for has been read once (at once when they have): the first read
    // at start is short, as it never waits for the user.
    QCoro::Task<> firstRead();
    // Until no read is under way (an unlock may wait for the user).
    QCoro::Task<> settled();

    // Store first, then the cache; the store's answer.
    bool save(const SecretItem& item, const QByteArray& data);
    void remove(const SecretItem& item);

signals:
    void stateChanged();
    // A read ended and changed what the cache holds.
    void loaded();
    // No read is under way any more.
    void readsEnded();

private:
    explicit SecretCache(QObject* parent);

    struct Entry {
        std::optional<QByteArray> value;
        bool known = false;
        bool locked = false;
        int reads = 0;
        // Bumped by every write: a read that started before it is stale for this item.
        quint64 generation = 0;
    };

    void start(const QList<SecretItem>& items, SecretStore::Unlock unlock);
    void finish(const QList<SecretItem>& items, const QList<quint64>& generations, const QList<SecretStore::Read>& reads);
    void afterWrite(const SecretItem& item, std::optional<QByteArray> value);
    void setState();
    static QString keyOf(const SecretItem& item);
    [[nodiscard]] QList<SecretItem> lockedItems() const;

    std::map<QString, Entry> m_entries;
    int m_reads = 0;
    State m_state = State::ready;
    // One thread: reads never overlap, so one unlock prompt serves the reads queued behind it.
    QThreadPool m_pool;
};

} // namespace orvanne
