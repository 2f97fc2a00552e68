// Recognition on this machine with pocketsphinx and Debian's US English model
// (package pocketsphinx-en-us).

#include "OrvanneCompanion/capture/recogniser.h"

#include <pocketsphinx.h>

#include <QByteArray>
#include <QFileInfo>

namespace orvanne {

namespace {

// Debian ships a model for US English only, in three parts.
struct ModelFiles {
    QByteArray hmm, lm, dict;

    explicit ModelFiles(const QString& folder)
        : hmm((folder + QStringLiteral("/en-us")).toUtf8()),
          lm((folder + QStringLiteral("/en-us.lm.bin")).toUtf8()),
          dict((folder + QStringLiteral("/cmudict-en-us.dict")).toUtf8())
    {
    }
    [[nodiscard]] bool exist() const
    {
        return QFileInfo::exists(QString::fromUtf8(hmm)) && QFileInfo::exists(QString::fromUtf8(lm))
            && QFileInfo::exists(QString::fromUtf8(dict));
    }
};

class PocketsphinxRecogniser final : public Recogniser {
public:
    ~PocketsphinxRecogniser() override
    {
        if (m_decoder)
            ps_free(m_decoder);
        if (m_config)
            cmd_ln_free_r(m_config);
    }

    bool load(const QString& folder)
    {
        const ModelFiles files(folder);
        if (!files.exist())
            return false;
        m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files.hmm.constData(), "-lm", files.lm.constData(),
                               "-dict", files.dict.constData(), "-samprate", "16000", "-logfn", "/dev/null", nullptr);
        if (!m_config)
            return false;
        m_decoder = ps_init(m_config);
        return m_decoder != nullptr;
    }

    int sampleRate() const override { return 16000; }

    bool begin() override
    {
        if (m_inUtterance)
            ps_end_utt(m_decoder);
        m_inUtterance = ps_start_utt(m_decoder) >= 0;
        m_heard.clear();
        return m_inUtterance;
    }

    std::optional<QString> feed(std::span<const int16_t> samples) override
    {
        if (!m_inUtterance || ps_process_raw(m_decoder, samples.data(), samples.size(), FALSE, FALSE) < 0)
            return std::nullopt;
        return changed();
    }

    std::optional<QString> finish() override
    {
        if (!m_inUtterance)
            return std::nullopt;
        m_inUtterance = false;
        if (ps_end_utt(m_decoder) < 0)
            return std::nullopt;
        int32 score = 0;
        const char* words = ps_get_hyp(m_decoder, &score);
        return QString::fromUtf8(words ? words : "");
    }

private:
    std::optional<QString> changed()
    {
        int32 score = 0;
        const char* words = ps_get_hyp(m_decoder, &score);
        const QString heard = QString::fromUtf8(words ? words : "");
        if (heard == m_heard)
            return std::nullopt;
        m_heard = heard;
        return heard;
    }

    cmd_ln_t* m_config = nullptr;
    ps_decoder_t* m_decoder = nullptr;
    bool m_inUtterance = false;
    QString m_heard;
};

}  // namespace

bool Recogniser::installed(const QString& locale)
{
    return locale == QLatin1String("en-US") && ModelFiles(QStringLiteral(ORVANNE_SPHINX_MODEL_DIR)).exist();
}

std::unique_ptr<Recogniser> Recogniser::create(const QString& locale)
{
    if (locale != QLatin1String("en-US"))
        return nullptr;
    auto recogniser = std::make_unique<PocketsphinxRecogniser>();
    if (!recogniser->load(QStringLiteral(ORVANNE_SPHINX_MODEL_DIR)))
        return nullptr;
    return recogniser;
}

}  // namespace orvanne
