#include "OrvanneCompanion/stores/keychain.h"

#include "OrvanneCompanion/stores/secret_store.h"

#include <QStringDecoder>

namespace orvanne::Keychain {
namespace {

const SecretItem& item()
{
    static const SecretItem linkKey{QStringLiteral("tarsel.wow-companion"), QStringLiteral("default"),
                                    QStringLiteral("Orvanne Companion link key")};
    return linkKey;
}

} // namespace

std::optional<QString> load()
{
    const std::optional<QByteArray> data = SecretStore::load(item());
    if (!data)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString key = utf8.decode(*data);
    if (utf8.hasError())
        return std::nullopt;
    return key;
}

bool save(const QString& key)
{
    return SecretStore::save(item(), key.toUtf8());
}

void clear()
{
    SecretStore::remove(item());
}

} // namespace orvanne::Keychain
