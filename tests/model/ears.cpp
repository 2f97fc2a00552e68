#include "tests/model/ears.h"

#include <QProcess>

#include <optional>

namespace orvanne::testing {

namespace {

std::optional<QString> pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class ScriptedRecogniser final : public Recogniser {
public:
    explicit ScriptedRecogniser(std::shared_ptr<Script> script) : m_script(std::move(script)) {}

    int sampleRate() const override { return 16000; }
    bool begin() override
    {
        m_words = m_script->next();
        m_told = false;
        return true;
    }
    std::optional<QString> feed(std::span<const int16_t>) override
    {
        if (m_words.isEmpty() || std::exchange(m_told, true))
            return std::nullopt;
        return m_words;
    }
    std::optional<QString> finish() override
    {
        if (m_words.isEmpty())
            return std::nullopt;
        return m_words;
    }

private:
    std::shared_ptr<Script> m_script;
    QString m_words;
    bool m_told = false;
};

} // namespace

VirtualMicrophone::VirtualMicrophone()
{
    // The remapped monitor of a sink nobody plays into: silence, but a real recording.
    if (const auto sink = pactl({"load-module", "module-null-sink", "sink_name=orvanne_model_air"}))
        m_modules << *sink;
    if (const auto source = pactl({"load-module", "module-remap-source", "source_name=orvanne_model_mic",
                                   "master=orvanne_model_air.monitor"}))
        m_modules << *source;
    pactl({"set-default-source", "orvanne_model_mic"});
}

VirtualMicrophone::~VirtualMicrophone()
{
    for (auto it = m_modules.rbegin(); it != m_modules.rend(); ++it)
        pactl({"unload-module", *it});
}

void Script::say(const QString& words)
{
    std::lock_guard guard(m_lock);
    m_words = words;
}

QString Script::next()
{
    std::lock_guard guard(m_lock);
    ++m_turns;
    return m_words;
}

int Script::turns() const
{
    std::lock_guard guard(m_lock);
    return m_turns;
}

RecogniserFactory scriptedRecogniser(std::shared_ptr<Script> script)
{
    return [script](const QString&) { return std::make_unique<ScriptedRecogniser>(script); };
}

} // namespace orvanne::testing
