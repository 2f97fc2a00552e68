#include "OrvanneCompanion/stores/secret_cache.h"

#include <QCoreApplication>
#include <QPointer>

#include <QCoro/QCoroSignal>

namespace orvanne {

SecretCache& SecretCache::shared()
{
    // Owned by the application object, so it goes (and waits for its thread) before the
    // event loop does.
    static QPointer<SecretCache> cache;
    if (!cache)
        cache = new SecretCache(QCoreApplication::instance());
    return *cache;
}

SecretCache::SecretCache(QObject* parent) : QObject(parent)
{
    m_pool.setMaxThreadCount(1);
}

SecretCache::~SecretCache()
{
    m_pool.waitForDone();
}

QString SecretCache::keyOf(const SecretItem& item)
{
    return item.service + QLatin1Char('\n') + item.account;
}

QList<SecretItem> SecretCache::lockedItems() const
{
    QList<SecretItem> items;
    for (const auto& [key, entry] : m_entries) {
        if (entry.locked) {
            const qsizetype cut = key.indexOf(QLatin1Char('\n'));
            items.append(SecretItem{key.left(cut), key.mid(cut + 1), {}});
        }
    }
    return items;
}

SecretCache::State SecretCache::state() const
{
    return m_state;
}

std::optional<QByteArray> SecretCache::value(const SecretItem& item) const
{
    const auto entry = m_entries.find(keyOf(item));
    return entry == m_entries.end() ? std::nullopt : entry->second.value;
}

bool SecretCache::reading(const SecretItem& item) const
{
    const auto entry = m_entries.find(keyOf(item));
    return entry != m_entries.end() && entry->second.reads > 0;
}

bool SecretCache::locked(const SecretItem& item) const
{
    const auto entry = m_entries.find(keyOf(item));
    return entry != m_entries.end() && entry->second.locked;
}

void SecretCache::read(const QList<SecretItem>& items)
{
    start(items, SecretStore::Unlock::never);
}

QCoro::Task<> SecretCache::unlock()
{
    // A prompt already on its way serves this action too.
    co_await settled();
    const QList<SecretItem> items = lockedItems();
    if (items.isEmpty())
        co_return;
    start(items, SecretStore::Unlock::mayAsk);
    co_await settled();
}

QCoro::Task<> SecretCache::firstRead()
{
    while (m_state == State::reading)
        co_await qCoro(this, &SecretCache::stateChanged);
}

QCoro::Task<> SecretCache::settled()
{
    while (m_reads > 0)
        co_await qCoro(this, &SecretCache::readsEnded);
}

void SecretCache::start(const QList<SecretItem>& items, SecretStore::Unlock unlock)
{
    QList<quint64> generations;
    for (const SecretItem& item : items) {
        Entry& entry = m_entries[keyOf(item)];
        ++entry.reads;
        generations.append(entry.generation);
    }
    ++m_reads;
    setState();
    const QPointer<SecretCache> self(this);
    m_pool.start([self, items, generations, unlock] {
        QList<SecretStore::Read> reads;
        SecretStore::Unlock ask = unlock;
        for (const SecretItem& item : items) {
            reads.append(SecretStore::read(item, ask));
            // The user said no (or nobody answered): no second prompt for the next item.
            if (reads.last().locked)
                ask = SecretStore::Unlock::never;
        }
        QMetaObject::invokeMethod(
            self, [self, items, generations, reads] {
                if (self)
                    self->finish(items, generations, reads);
            },
            Qt::QueuedConnection);
    });
}

void SecretCache::finish(const QList<SecretItem>& items, const QList<quint64>& generations,
                         const QList<SecretStore::Read>& reads)
{
    bool changed = false;
    for (qsizetype i = 0; i < items.size(); ++i) {
        Entry& entry = m_entries[keyOf(items[i])];
        --entry.reads;
        // Written meanwhile: what was written is newer than what this read saw.
        if (entry.generation != generations[i])
            continue;
        changed = changed || !entry.known || entry.value != reads[i].data || entry.locked != reads[i].locked;
        entry.known = true;
        entry.locked = reads[i].locked;
        // A locked item may still hold what was read before it was locked.
        if (!reads[i].locked)
            entry.value = reads[i].data;
    }
    --m_reads;
    setState();
    if (changed)
        emit loaded();
    if (m_reads == 0)
        emit readsEnded();
}

bool SecretCache::save(const SecretItem& item, const QByteArray& data)
{
    if (!SecretStore::save(item, data))
        return false;
    afterWrite(item, data);
    // The keyring took a write, so it is open now: what it kept from us before can be read
    // without asking anyone.
    if (const QList<SecretItem> stillLocked = lockedItems(); !stillLocked.isEmpty())
        read(stillLocked);
    return true;
}

void SecretCache::remove(const SecretItem& item)
{
    SecretStore::remove(item);
    afterWrite(item, std::nullopt);
}

void SecretCache::afterWrite(const SecretItem& item, std::optional<QByteArray> value)
{
    Entry& entry = m_entries[keyOf(item)];
    ++entry.generation;
    entry.value = std::move(value);
    entry.known = true;
    entry.locked = false;
    setState();
}

void SecretCache::setState()
{
    State next = State::ready;
    bool unknown = false;
    for (const auto& [key, entry] : m_entries) {
        if (entry.locked)
            next = State::locked;
        unknown = unknown || !entry.known;
    }
    if (next != State::locked && m_reads > 0 && unknown)
        next = State::reading;
    if (next == m_state)
        return;
    m_state = next;
    emit stateChanged();
}

} // namespace orvanne
