// The browser's DevToolsActivePort file (any local program could have written it) and the
// kernel's socket table the port is checked against.
#include "OrvanneCompanion/machine/machine_chrome.h"
#include "OrvanneCompanion/machine/port_owner.h"

#include <cstddef>
#include <cstdint>

using namespace orvanne;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto found = MachineChrome::parseEndpoint(bytes)) {
        const QUrl url = found->webSocketUrl();
        if (url.host() != QLatin1String("127.0.0.1") || url.port() != found->port)
            __builtin_trap();
    }
    (void)PortOwner::listenerUids(bytes, size > 0 ? data[0] * 256 + (size > 1 ? data[1] : 0) : 0);
    return 0;
}
