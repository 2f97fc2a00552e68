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

bool save(const SecretItem& item, const QByteArray& data)
{
    remove(item);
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
