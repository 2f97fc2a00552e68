#pragma once
// A libmpg123 decoder opened in feed mode, set to give interleaved 16-bit PCM at the
// stream's own rate and channel count. Shared by the stream decoder and the clip decoder.

#include <mpg123.h>

#include <memory>

namespace orvanne {

struct Mpg123Deleter {
    void operator()(mpg123_handle* handle) const
    {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};
using Mpg123Handle = std::unique_ptr<mpg123_handle, Mpg123Deleter>;

// nullptr when libmpg123 cannot be set up.
Mpg123Handle openMpg123Feed();

} // namespace orvanne
