// What the keyring hands back for the account and the paired machine: written by us, but
// readable and writable by any program of the user's, so read as outside bytes.
#include "OrvanneCompanion/machine/machine_store.h"
#include "OrvanneCompanion/stores/account_store.h"

#include <cstddef>
#include <cstdint>

using namespace orvanne;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto session = AccountStore::decode(bytes); session && !session->expiresAt.isValid())
        __builtin_trap();
    (void)MachineStore::decode(bytes);
    return 0;
}
