// Which sound source the listener records: the choice over sources as the sound server
// describes them (properties, monitor, hardware, port availability), and the same choice made
// against the real PulseAudio server.

#include "OrvanneCompanion/capture/microphone.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

using orvanne::SourceFacts;
using Port = SourceFacts::Port;

namespace {

// Sources as PulseAudio lists them on real machines.
SourceFacts laptopMic(QString name, Port port = Port::available)
{
    return {name, false, true, {{"device.form_factor", "internal"}, {"device.bus", "pci"}, {"device.api", "alsa"}}, port};
}
SourceFacts headsetJack(QString name, Port port)
{
    // The same sound chip's headset input: a PCI device whose port is plugged or not.
    return {name, false, true, {{"device.bus", "pci"}, {"device.api", "alsa"}}, port};
}
SourceFacts usbMic(QString name) { return {name, false, true, {{"device.bus", "usb"}, {"device.api", "alsa"}}, Port::unknown}; }
SourceFacts bluetooth(QString name) { return {name, false, true, {{"device.bus", "bluetooth"}, {"device.api", "bluez"}}, Port::unknown}; }
SourceFacts remapped(QString name) { return {name, false, false, {}, Port::none}; }
SourceFacts monitorOf(QString name, bool hardware = true)
{
    return {name, true, hardware, {{"device.bus", "pci"}, {"device.form_factor", "internal"}}, Port::none};
}

struct ChoiceCase {
    const char* name;
    std::vector<SourceFacts> sources;
    QString defaultSource;
    std::optional<QString> chosen;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class MicrophoneChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(MicrophoneChoice, defaultFirstNeverUnpluggedNeverAMonitor)
{
    std::vector<orvanne::AudioSource> sources;
    for (const SourceFacts& facts : GetParam().sources)
        sources.push_back(orvanne::describeSource(facts));
    EXPECT_EQ(orvanne::chooseMicrophone(sources, GetParam().defaultSource), GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, MicrophoneChoice,
    testing::Values(
        ChoiceCase{"theDefaultHeadsetOverTheLaptop", {laptopMic("laptop"), bluetooth("bt")}, "bt", "bt"},
        ChoiceCase{"theDefaultUsbOverTheLaptop", {laptopMic("laptop"), usbMic("usb")}, "usb", "usb"},
        ChoiceCase{"theDefaultVirtualInput", {laptopMic("laptop"), remapped("v")}, "v", "v"},
        ChoiceCase{"anUnpluggedDefaultJackFallsBackToBuiltIn",
                   {headsetJack("jack", Port::unavailable), laptopMic("laptop")}, "jack", "laptop"},
        ChoiceCase{"aPluggedDefaultJack", {laptopMic("laptop"), headsetJack("jack", Port::available)}, "jack", "jack"},
        ChoiceCase{"anUnknownPortCountsAsThere", {laptopMic("laptop"), headsetJack("jack", Port::unknown)}, "jack", "jack"},
        ChoiceCase{"anUnpluggedBuiltInIsSkippedToo",
                   {laptopMic("laptop", Port::unavailable), usbMic("usb")}, "gone", "usb"},
        ChoiceCase{"builtInWhenTheDefaultIsGone", {bluetooth("bt"), usbMic("usb"), laptopMic("laptop")}, "gone", "laptop"},
        ChoiceCase{"firstPlainWithoutBuiltIn", {bluetooth("bt"), remapped("v"), usbMic("usb1"), usbMic("usb2")}, "gone",
                   "usb1"},
        ChoiceCase{"noOtherBluetoothOrVirtualInputUnasked", {remapped("v"), bluetooth("bt")}, "gone", std::nullopt},
        ChoiceCase{"neverTheMonitorEvenAsDefault", {monitorOf("null.monitor", false)}, "null.monitor", std::nullopt},
        ChoiceCase{"aDefaultMonitorFallsBackToAMicrophone", {monitorOf("speakers.monitor"), laptopMic("laptop")},
                   "speakers.monitor", "laptop"},
        ChoiceCase{"aMonitorIsNotBuiltIn", {monitorOf("hda.monitor"), usbMic("usb")}, "gone", "usb"},
        ChoiceCase{"onlyUnpluggedInputs",
                   {headsetJack("jack", Port::unavailable), laptopMic("laptop", Port::unavailable)}, "jack", std::nullopt},
        ChoiceCase{"nothing", {}, "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The real server of scripts/with-services: a null sink (whose monitor is no microphone) and
// the inputs each case adds as remapped sources of another null sink's monitor.
class PulseMicrophone : public testing::Test {
protected:
    void TearDown() override
    {
        for (auto it = m_modules.rbegin(); it != m_modules.rend(); ++it)
            pactl({"unload-module", *it});
        if (!m_default.isEmpty())
            pactl({"set-default-source", m_default});
    }

    static std::optional<QString> pactl(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral("pactl"), arguments);
        if (!process.waitForFinished(10000) || process.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    void load(const QStringList& arguments)
    {
        const auto module = pactl(QStringList{"load-module"} + arguments);
        ASSERT_TRUE(module) << arguments.join(' ').toStdString();
        m_modules << *module;
    }

    void SetUp() override
    {
        const auto info = pactl({"get-default-source"});
        ASSERT_TRUE(info) << "no sound server";
        m_default = *info;
        load({"module-null-sink", "sink_name=orvanne_mic_air"});
    }

    QStringList m_modules;
    QString m_default;
};

TEST_F(PulseMicrophone, recordsTheDefaultInputAndNeverAMonitor)
{
    // Only monitors so far: nothing to record.
    ASSERT_EQ(pactl({"set-default-source", "orvanne_mic_air.monitor"}), QString());
    EXPECT_EQ(orvanne::Microphone::chosen(), std::nullopt);

    load({"module-remap-source", "source_name=orvanne_mic_first", "master=orvanne_mic_air.monitor"});
    load({"module-remap-source", "source_name=orvanne_mic_second", "master=orvanne_mic_air.monitor"});
    ASSERT_TRUE(pactl({"set-default-source", "orvanne_mic_second"}));
    EXPECT_EQ(orvanne::Microphone::chosen(), QStringLiteral("orvanne_mic_second"));
    EXPECT_NE(orvanne::Microphone::open(16000), nullptr);

    ASSERT_TRUE(pactl({"set-default-source", "orvanne_mic_first"}));
    EXPECT_EQ(orvanne::Microphone::chosen(), QStringLiteral("orvanne_mic_first"));
}

}  // namespace
