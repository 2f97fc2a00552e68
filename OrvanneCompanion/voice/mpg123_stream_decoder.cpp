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
        // A damaged frame is skipped and libmpg123 resyncs on the next call; a run of errors
        // that long means it is not getting anywhere with this input.
        constexpr int errorsInARow = 32;
        for (int errors = 0; errors < errorsInARow;) {
            off_t frame = 0;
            unsigned char* audio = nullptr;
            size_t size = 0;
            const int result = mpg123_decode_frame(m_handle.get(), &frame, &audio, &size);
            if (result == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0;
                int encoding = 0;
                mpg123_getformat(m_handle.get(), &rate, &channels, &encoding);
                if (m_callbacks.format)
                    m_callbacks.format(AudioFormat{int(rate), channels});
                errors = 0;
            } else if (result == MPG123_OK) {
                // The frame's own size, header included, is what it took of the input.
                mpg123_frameinfo info{};
                const qint64 source = mpg123_info(m_handle.get(), &info) == MPG123_OK ? info.framesize : 0;
                if (size > 0 && m_callbacks.audio)
                    m_callbacks.audio(QByteArray(reinterpret_cast<const char*>(audio), qsizetype(size)), source);
                errors = 0;
            } else if (result == MPG123_ERR && mpg123_errcode(m_handle.get()) != MPG123_OUT_OF_MEM) {
                ++errors;
            } else {
                // Wants more input, or cannot go on at all.
                m_failed = result != MPG123_NEED_MORE && result != MPG123_DONE;
                return;
            }
        }
    }

    Mpg123Handle m_handle;
    Callbacks m_callbacks;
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
