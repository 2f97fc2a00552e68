// Mp3StreamDecoder on libmpg123 in feed mode.

#include "OrvanneCompanion/voice/mp3_stream_decoder.h"
#include "OrvanneCompanion/voice/mpg123_handle.h"

namespace orvanne {
namespace {

class Mpg123StreamDecoder final : public Mp3StreamDecoder {
public:
    Mpg123StreamDecoder(Mpg123Handle handle, Callbacks callbacks)
        : m_handle(std::move(handle)), m_callbacks(std::move(callbacks))
    {
    }

    void feed(const QByteArray& bytes) override
    {
        if (bytes.isEmpty() || m_failed)
            return;
        if (mpg123_feed(m_handle.get(), reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size())) != MPG123_OK) {
            m_failed = true;
            return;
        }
        decodeAvailable();
    }

private:
    void decodeAvailable()
    {
        for (;;) {
            off_t frame = 0;
            unsigned char* audio = nullptr;
            size_t size = 0;
            const int result = mpg123_decode_frame(m_handle.get(), &frame, &audio, &size);
            if (result == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0;
                int encoding = 0;
                mpg123_getformat(m_handle.get(), &rate, &channels, &encoding);
                m_format = AudioFormat{int(rate), channels};
                if (m_callbacks.format)
                    m_callbacks.format(m_format);
                continue;
            }
            if (result == MPG123_OK) {
                // The frame's own size, header included, is what it took of the input.
                mpg123_frameinfo info{};
                const qint64 source = mpg123_info(m_handle.get(), &info) == MPG123_OK ? info.framesize : 0;
                if (size > 0 && m_callbacks.audio)
                    m_callbacks.audio(QByteArray(reinterpret_cast<const char*>(audio), qsizetype(size)), source);
                continue;
            }
            if (result == MPG123_NEED_MORE || result == MPG123_DONE)
                return;
            // A damaged frame: libmpg123 resyncs on the next call, so keep going unless it
            // reports the handle itself unusable.
            if (result == MPG123_ERR) {
                const int why = mpg123_errcode(m_handle.get());
                if (why == MPG123_OUT_OF_MEM || why == MPG123_BAD_HANDLE) {
                    m_failed = true;
                    return;
                }
                continue;
            }
            return;
        }
    }

    Mpg123Handle m_handle;
    Callbacks m_callbacks;
    AudioFormat m_format;
    bool m_failed = false;
};

} // namespace

std::unique_ptr<Mp3StreamDecoder> makeMp3StreamDecoder(Mp3StreamDecoder::Callbacks callbacks)
{
    Mpg123Handle handle = openMpg123Feed();
    if (!handle)
        return nullptr;
    return std::make_unique<Mpg123StreamDecoder>(std::move(handle), std::move(callbacks));
}

} // namespace orvanne
