// The relay's control messages are bytes from the network: any text frame must either give an
// open request with three strings or nothing, without crashing.
#include "OrvanneCompanion/machine/control_message.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto open = orvanne::parseControlMessage(bytes)) {
        // Touch every member so a broken string shows up under the sanitizers.
        volatile qsizetype total = open->streamId.size() + open->kind.size() + open->ticket.size();
        (void)total;
    }
    return 0;
}
