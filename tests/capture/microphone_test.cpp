// Which sound source the listener records.

#include "OrvanneCompanion/capture/microphone.h"

#include <gtest/gtest.h>

#include <vector>

using orvanne::AudioSource;

namespace {

AudioSource builtIn(QString name) { return {name, false, true, false, false}; }
AudioSource usb(QString name) { return {name, false, false, false, false}; }
AudioSource headset(QString name) { return {name, false, false, true, false}; }
AudioSource virtualSource(QString name) { return {name, false, false, false, true}; }
AudioSource monitor(QString name) { return {name, true, false, false, true}; }

struct ChoiceCase {
    const char* name;
    std::vector<AudioSource> sources;
    QString defaultSource;
    std::optional<QString> chosen;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class MicrophoneChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(MicrophoneChoice, prefersBuiltInThenPlainThenDefault)
{
    EXPECT_EQ(orvanne::chooseMicrophone(GetParam().sources, GetParam().defaultSource), GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, MicrophoneChoice,
    testing::Values(
        ChoiceCase{"builtInFirstWherever", {headset("bt"), usb("usb"), builtIn("laptop")}, "bt", "laptop"},
        ChoiceCase{"firstPlainWithoutBuiltIn", {headset("bt"), virtualSource("v"), usb("usb1"), usb("usb2")}, "bt", "usb1"},
        ChoiceCase{"defaultWhenOnlyBluetoothAndVirtual", {virtualSource("v"), headset("bt")}, "bt", "bt"},
        ChoiceCase{"virtualDefault", {monitor("speakers.monitor"), virtualSource("v")}, "v", "v"},
        ChoiceCase{"neverTheMonitorEvenAsDefault", {monitor("null.monitor")}, "null.monitor", std::nullopt},
        ChoiceCase{"aMonitorIsNotBuiltIn", {{"hda.monitor", true, true, false, false}, usb("usb")}, "usb", "usb"},
        ChoiceCase{"defaultThatIsGone", {virtualSource("v")}, "unplugged", std::nullopt},
        ChoiceCase{"nothing", {}, "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
