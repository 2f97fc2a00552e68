// decodeClip on libsndfile (WAV, FLAC, Ogg and the other containers it knows) and on
// libmpg123 for MP3, which is what the service sends.

#include "OrvanneCompanion/voice/clip_decoder.h"
#include "OrvanneCompanion/voice/mp3_stream_decoder.h"

#include <sndfile.h>

#include <cstring>

namespace orvanne {
namespace {

// libsndfile reads the clip from memory through these.
struct MemoryFile {
    const QByteArray& bytes;
    sf_count_t position = 0;

    static sf_count_t length(void* self) { return static_cast<MemoryFile*>(self)->bytes.size(); }

    static sf_count_t seek(sf_count_t offset, int whence, void* self)
    {
        auto* file = static_cast<MemoryFile*>(self);
        sf_count_t base = 0;
        if (whence == SEEK_CUR)
            base = file->position;
        else if (whence == SEEK_END)
            base = file->bytes.size();
        const sf_count_t target = base + offset;
        if (target < 0 || target > file->bytes.size())
            return -1;
        file->position = target;
        return target;
    }

    static sf_count_t read(void* out, sf_count_t count, void* self)
    {
        auto* file = static_cast<MemoryFile*>(self);
        const sf_count_t n = std::clamp<sf_count_t>(file->bytes.size() - file->position, 0, count);
        std::memcpy(out, file->bytes.constData() + file->position, size_t(n));
        file->position += n;
        return n;
    }

    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* self) { return static_cast<MemoryFile*>(self)->position; }
};

enum class Sniffed { decoded, mpeg, unknown };

Sniffed decodeWithSndfile(const QByteArray& bytes, DecodedClip& clip, const SpeechLimits& limits, bool& over)
{
    SF_VIRTUAL_IO io{&MemoryFile::length, &MemoryFile::seek, &MemoryFile::read, &MemoryFile::write, &MemoryFile::tell};
    MemoryFile file{bytes};
    SF_INFO info{};
    SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (!sound)
        return Sniffed::unknown;
    // Newer libsndfile reads MP3 too; MP3 goes to libmpg123 like the streamed answers.
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        sf_close(sound);
        return Sniffed::mpeg;
    }
    Sniffed result = Sniffed::unknown;
    if (info.samplerate > 0 && info.channels > 0 && info.channels <= 8) {
        clip.format = AudioFormat{info.samplerate, info.channels};
        QByteArray block(4096 * clip.format.bytesPerFrame(), Qt::Uninitialized);
        for (;;) {
            const sf_count_t frames = sf_readf_short(sound, reinterpret_cast<short*>(block.data()), 4096);
            if (frames <= 0)
                break;
            clip.pcm.append(block.constData(), qsizetype(frames) * clip.format.bytesPerFrame());
            if (limits.reached(clip.format, clip.pcm.size(), bytes.size())) {
                over = true;
                break;
            }
        }
        result = Sniffed::decoded;
    }
    sf_close(sound);
    return result;
}

std::optional<DecodedClip> decodeMp3(const QByteArray& bytes, const SpeechLimits& limits, bool& over)
{
    DecodedClip clip;
    auto decoder = makeMp3StreamDecoder({
        .format = [&](AudioFormat format) {
            if (!clip.format.valid())
                clip.format = format;
        },
        .audio = [&](QByteArray pcm, qint64) {
            if (!over)
                clip.pcm += pcm;
            over = over || limits.reached(clip.format, clip.pcm.size(), bytes.size());
        },
    });
    if (!decoder)
        return std::nullopt;
    // Fed in pieces, so that decoding stops soon after the limit: one feed decodes all it can.
    constexpr qsizetype piece = 16 * 1024;
    for (qsizetype offset = 0; offset < bytes.size() && !over; offset += piece)
        decoder->feed(bytes.mid(offset, piece));
    if (over || !clip.format.valid() || clip.pcm.isEmpty())
        return std::nullopt;
    return clip;
}

// An ID3 tag or an MPEG audio frame header at the start: MP3, straight to libmpg123
// (libsndfile would hand it to its own copy of it, which talks on standard error).
bool looksLikeMp3(const QByteArray& bytes)
{
    return bytes.startsWith("ID3") || (bytes.size() >= 2 && uchar(bytes[0]) == 0xFF && (uchar(bytes[1]) & 0xE0) == 0xE0);
}

} // namespace

std::optional<DecodedClip> decodeClip(const QByteArray& bytes, SpeechLimits limits, bool* overLimits)
{
    bool over = false;
    const auto result = [&](std::optional<DecodedClip> clip) -> std::optional<DecodedClip> {
        if (overLimits)
            *overLimits = over;
        if (over)
            return std::nullopt;
        return clip;
    };
    if (bytes.isEmpty())
        return result(std::nullopt);
    if (limits.reached(AudioFormat{}, 0, bytes.size())) {
        over = true;
        return result(std::nullopt);
    }
    if (looksLikeMp3(bytes))
        return result(decodeMp3(bytes, limits, over));
    DecodedClip clip;
    switch (decodeWithSndfile(bytes, clip, limits, over)) {
    case Sniffed::decoded:
        if (clip.pcm.isEmpty())
            return result(std::nullopt);
        return result(std::move(clip));
    case Sniffed::mpeg:
    case Sniffed::unknown:
        return result(decodeMp3(bytes, limits, over));
    }
    return result(std::nullopt);
}

} // namespace orvanne
