// The add-on's table of contents as found in the game folder, where the user, another add-on
// manager or the game itself may have written anything.
#include "OrvanneCompanion/model/addon_installer.h"

#include <cstddef>
#include <cstdint>

using namespace orvanne;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto version = AddonInstaller::versionIn(bytes); version && version->contains(u'\n'))
        __builtin_trap();
    return 0;
}
