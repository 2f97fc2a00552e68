// Linux back end of SecretStore: libsecret's synchronous calls against the Secret Service.
#include "OrvanneCompanion/stores/secret_store.h"

#include "OrvanneCompanion/common/log.h"
#include "OrvanneCompanion/common/preview.h"

#include <mutex>

// GLib's D-Bus headers have struct members named "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace orvanne::SecretStore {
namespace {

const SecretSchema* schema()
{
    // DONT_MATCH_NAME: the item is found by service and account alone, whoever stored it
    // (secret-tool, say), as the address promises.
    static const SecretSchema s = {
        "tarsel.companion.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// Consumes the error. Every failure here means the store did not do what was asked (no
// Secret Service on the bus, no bus, a locked collection); saying so once is enough.
void report(GError* error)
{
    if (!error)
        return;
    static std::once_flag once;
    std::call_once(once, [&] {
        Log::write(QStringLiteral("secrets: no usable Secret Service, credentials are not kept: ")
                   + QString::fromUtf8(error->message));
    });
    g_error_free(error);
}

} // namespace

std::optional<QByteArray> load(const SecretItem& item)
{
    if (Preview::on)
        return std::nullopt;
    const QByteArray service = item.service.toUtf8();
    const QByteArray account = item.account.toUtf8();
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error,
        "service", service.constData(), "account", account.constData(), nullptr);
    report(error);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    QByteArray data(bytes, qsizetype(length));
    secret_value_unref(value);
    return data;
}

namespace {
// GDBus hands the clean-up of a proxy's signal subscriptions to the main context that was the
// thread's default when the proxy was made, as an idle callback. A thread that never runs that
// context (a worker reading the keyring) would keep every item proxy's subscription data for
// good; with a context of its own, drained before it goes, nothing is left behind.
class OwnMainContext {
public:
    OwnMainContext() : m_context(g_main_context_new()) { g_main_context_push_thread_default(m_context); }
    ~OwnMainContext()
    {
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }
    OwnMainContext(const OwnMainContext&) = delete;
    OwnMainContext& operator=(const OwnMainContext&) = delete;

private:
    GMainContext* m_context;
};
} // namespace

Read read(const SecretItem& item, Unlock unlock)
{
    if (Preview::on)
        return {};
    const OwnMainContext context;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        report(error);
        return {};
    }
    const QByteArray serviceName = item.service.toUtf8();
    const QByteArray account = item.account.toUtf8();
    GHashTable* attributes = secret_attributes_build(schema(), "service", serviceName.constData(), "account",
                                                     account.constData(), nullptr);
    // Locked and unlocked items both match; only unlocked ones get their secret loaded, and
    // without SECRET_SEARCH_UNLOCK nothing is unlocked, so nothing can prompt. A failed unlock
    // fails no search: the item just stays locked.
    const int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS | (unlock == Unlock::mayAsk ? SECRET_SEARCH_UNLOCK : 0);
    GList* found = secret_service_search_sync(service, schema(), attributes, SecretSearchFlags(flags), nullptr, &error);
    report(error);
    Read result;
    for (GList* entry = found; entry; entry = entry->next) {
        auto* candidate = static_cast<::SecretItem*>(entry->data);
        if (secret_item_get_locked(candidate)) {
            result.locked = true;
            continue;
        }
        if (SecretValue* value = secret_item_get_secret(candidate)) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            result.data = QByteArray(bytes, qsizetype(length));
            secret_value_unref(value);
            break;
        }
    }
    // An unlocked copy is the answer whatever else is still locked.
    if (result.data)
        result.locked = false;
    g_list_free_full(found, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    return result;
}

namespace {
// After a successful store: every other item at the address goes (one another program wrote
// without our schema name, or one in another collection), so a later load cannot find a stale
// copy. The item just stored is the one in the default collection under our schema name; a
// store replaces that one in place. Locked items elsewhere are left alone rather than
// prompting for them.
void removeOtherCopies(const SecretItem& item)
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        report(error);
        return;
    }
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    report(error);
    const QByteArray kept = collection
        ? QByteArray(g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection))) + '/'
        : QByteArray();
    const QByteArray serviceName = item.service.toUtf8();
    const QByteArray account = item.account.toUtf8();
    GHashTable* attributes = secret_attributes_build(schema(), "service", serviceName.constData(), "account",
                                                     account.constData(), nullptr);
    GList* found = secret_service_search_sync(service, schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    report(error);
    for (GList* entry = found; entry; entry = entry->next) {
        auto* candidate = static_cast<::SecretItem*>(entry->data);
        const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(candidate));
        gchar* schemaName = secret_item_get_schema_name(candidate);
        const bool ours = !kept.isEmpty() && g_str_has_prefix(path, kept.constData())
            && g_strcmp0(schemaName, schema()->name) == 0;
        g_free(schemaName);
        if (!ours && !secret_item_get_locked(candidate)) {
            secret_item_delete_sync(candidate, nullptr, &error);
            report(error);
        }
    }
    g_list_free_full(found, g_object_unref);
    g_hash_table_unref(attributes);
    if (collection)
        g_object_unref(collection);
    g_object_unref(service);
}
} // namespace

bool save(const SecretItem& item, const QByteArray& data)
{
    // Stored first, and the other copies removed only once that worked: a store that fails
    // (a locked collection, a dismissed prompt, a bus time-out) leaves the old secret in place.
    const QByteArray service = item.service.toUtf8();
    const QByteArray account = item.account.toUtf8();
    const QByteArray label = item.label.toUtf8();
    SecretValue* value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT,
        label.constData(), value, nullptr, &error,
        "service", service.constData(), "account", account.constData(), nullptr);
    secret_value_unref(value);
    report(error);
    if (stored)
        removeOtherCopies(item);
    return stored;
}

void remove(const SecretItem& item)
{
    const QByteArray service = item.service.toUtf8();
    const QByteArray account = item.account.toUtf8();
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error,
        "service", service.constData(), "account", account.constData(), nullptr);
    report(error);
}

} // namespace orvanne::SecretStore
