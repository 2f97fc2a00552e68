#include "OrvanneCompanion/voice/mpg123_handle.h"

#include <mutex>

namespace orvanne {

Mpg123Handle openMpg123Feed()
{
    // mpg123_init is a no-op from 1.27 on, but older libraries need it once, before any
    // handle, and not from two threads at a time.
    static std::once_flag initialised;
    std::call_once(initialised, [] { mpg123_init(); });

    int error = MPG123_OK;
    Mpg123Handle handle(mpg123_new(nullptr, &error));
    if (!handle)
        return nullptr;
    mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_param(handle.get(), MPG123_VERBOSE, 0, 0);
    // Every supported rate and channel count, but always 16-bit samples.
    mpg123_format_none(handle.get());
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(handle.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(handle.get()) != MPG123_OK)
        return nullptr;
    return handle;
}

} // namespace orvanne
