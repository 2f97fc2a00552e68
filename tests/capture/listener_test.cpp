// The listener against the real sound server: pocketsphinx's own test recording is played into
// a null sink whose monitor is remapped into a virtual microphone, and the listener records that.

#include "OrvanneCompanion/capture/listener.h"
#include "tests/capture/support.h"

#include <QCoro/QCoroTask>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>

using orvanne::Listener;
using orvanne::Recogniser;
using namespace orvanne::test;
using namespace std::chrono_literals;

namespace {

const QString recording = QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw");

QString pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(10000);
    EXPECT_EQ(process.exitCode(), 0) << arguments.join(' ').toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A microphone that hears whatever is played into the sink "orvanne_test_air". Loaded for one
// test and removed after it, so the other tests see a sound server with no microphone at all.
class VirtualMicrophone {
public:
    VirtualMicrophone()
    {
        m_modules << pactl({"load-module", "module-null-sink", "sink_name=orvanne_test_air"});
        m_modules << pactl({"load-module", "module-remap-source", "source_name=orvanne_test_mic",
                            "master=orvanne_test_air.monitor"});
        pactl({"set-default-source", "orvanne_test_mic"});
    }
    ~VirtualMicrophone()
    {
        for (auto it = m_modules.rbegin(); it != m_modules.rend(); ++it)
            pactl({"unload-module", *it});
    }

    // Plays the test recording ("go forward ten meters") in real time.
    void play(QProcess& player)
    {
        player.start(QStringLiteral("paplay"), {"--raw", "--rate=16000", "--channels=1", "--format=s16le",
                                                "--device=orvanne_test_air", recording});
        ASSERT_TRUE(player.waitForStarted());
    }

private:
    QStringList m_modules;
};

QStringList wordsOf(const QString& text)
{
    return text.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

TEST(Listener, hearsPartialWordsWhilePlayingAndTheFinalWordsOnStop)
{
    VirtualMicrophone microphone;
    Listener listener;
    std::vector<QString> partials;
    size_t partialsWhilePlaying = 0;
    listener.onPartial = [&](const QString& words) {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        partials.push_back(words);
    };
    ASSERT_TRUE(listener.start());

    QProcess player;
    microphone.play(player);
    ASSERT_TRUE(waitUntil([&] { return player.state() == QProcess::NotRunning; }, 20s));
    partialsWhilePlaying = partials.size();
    settle(500ms);
    const QString heard = QCoro::waitFor(listener.stop());

    RecordProperty("heard", heard.toStdString());
    RecordProperty("partials", QStringList(partials.begin(), partials.end()).join(" / ").toStdString());
    EXPECT_GT(partialsWhilePlaying, 0u);
    const QStringList expected = wordsOf(QStringLiteral("go forward ten meters"));
    const QStringList got = wordsOf(heard);
    const auto common = std::count_if(expected.begin(), expected.end(), [&](const QString& w) { return got.contains(w); });
    EXPECT_GE(common, 3) << heard.toStdString();
    EXPECT_EQ(heard, heard.trimmed());
}

TEST(Listener, stopWithoutStartReturnsNothingAtOnce)
{
    Listener listener;
    auto stopping = listener.stop();
    EXPECT_TRUE(stopping.isReady());
    EXPECT_EQ(QCoro::waitFor(std::move(stopping)), QString());
}

// A recogniser that keeps hearing the same words and never sends a final result.
class EndlessRecogniser final : public Recogniser {
public:
    int sampleRate() const override { return 16000; }
    bool begin() override
    {
        m_said = false;
        return true;
    }
    std::optional<QString> feed(std::span<const int16_t>) override
    {
        if (std::exchange(m_said, true))
            return std::nullopt;
        return QStringLiteral("  go forward \n");
    }
    std::optional<QString> finish() override { return std::nullopt; }

private:
    bool m_said = false;
};

TEST(Listener, recogniserWithoutFinalResultGivesTheLastPartialTrimmed)
{
    VirtualMicrophone microphone;
    Listener listener(QStringLiteral("en"), [](const QString&) { return std::make_unique<EndlessRecogniser>(); });
    std::vector<QString> partials;
    listener.onPartial = [&](const QString& words) { partials.push_back(words); };
    ASSERT_TRUE(listener.start());
    ASSERT_TRUE(waitUntil([&] { return !partials.empty(); }));

    auto stopping = listener.stop();
    EXPECT_FALSE(stopping.isReady());  // waits for a final result that never comes
    EXPECT_EQ(QCoro::waitFor(std::move(stopping)), QStringLiteral("go forward"));
    EXPECT_EQ(listener.heard(), QStringLiteral("  go forward \n"));
}

TEST(Listener, turnsFollowOneAnother)
{
    VirtualMicrophone microphone;
    Listener listener(QStringLiteral("en"), [](const QString&) { return std::make_unique<EndlessRecogniser>(); });
    for (int turn = 0; turn < 2; ++turn) {
        std::vector<QString> partials;
        listener.onPartial = [&](const QString& words) { partials.push_back(words); };
        ASSERT_TRUE(listener.start());
        EXPECT_TRUE(listener.heard().isEmpty());
        ASSERT_TRUE(waitUntil([&] { return !partials.empty(); }));
        EXPECT_EQ(QCoro::waitFor(listener.stop()), QStringLiteral("go forward"));
    }
}

TEST(Listener, cannotStartWithoutAMicrophone)
{
    // The sound server of the tests has a null sink and its monitor only: no microphone.
    Listener listener;
    EXPECT_FALSE(listener.start());
    EXPECT_FALSE(QCoro::waitFor(Listener::authorize()));
}

TEST(Listener, authorizedWithAMicrophone)
{
    VirtualMicrophone microphone;
    EXPECT_TRUE(QCoro::waitFor(Listener::authorize()));
}

TEST(Listener, cannotStartInALanguageWithoutAModel)
{
    VirtualMicrophone microphone;
    Listener listener(QStringLiteral("ja"));
    EXPECT_EQ(listener.locale(), QStringLiteral("ja-JP"));
    EXPECT_FALSE(listener.start());
}

TEST(Listener, localeFollowsTheInterfaceLanguage)
{
    const std::vector<std::pair<QString, QString>> cases{
        {"zh", "zh-CN"}, {"zh-Hant", "zh-TW"}, {"ja", "ja-JP"}, {"en", "en-US"}, {"fr", "en-US"}, {"", "en-US"}};
    for (const auto& [language, locale] : cases)
        EXPECT_EQ(Listener::localeFor(language), locale) << language.toStdString();
}

}  // namespace
