#include "OrvanneCompanion/stores/keychain.h"

#include "OrvanneCompanion/stores/secret_cache.h"

#include <QStringDecoder>

namespace orvanne::Keychain {
namespace {

std::optional<QString> decode(const std::optional<QByteArray>& data)
{
    if (!data)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString key = utf8.decode(*data);
    if (utf8.hasError())
        return std::nullopt;
    return key;
}

} // namespace

const SecretItem& item()
{
    static const SecretItem linkKey{QStringLiteral("tarsel.wow-companion"), QStringLiteral("default"),
                                    QStringLiteral("Orvanne Companion link key")};
    return linkKey;
}

std::optional<QString> load()
{
    return decode(SecretStore::load(item()));
}

std::optional<QString> cached()
{
    return decode(SecretCache::shared().value(item()));
}

bool save(const QString& key)
{
    return SecretCache::shared().save(item(), key.toUtf8());
}

void clear()
{
    SecretCache::shared().remove(item());
}

} // namespace orvanne::Keychain
