#include "GlimmerlinkKit/decoding/payload.h"
#include "tests/decoding/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

using namespace glimmerlink;
using glimmerlink::testing::paintedFrame;
using glimmerlink::testing::sampleFields;

namespace {

// A locked frame (pitch 4, full range) whose sampled pixels a test can overwrite.
class Cells : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(found);
        lock = *found;
    }

    void set(int row, int col, uint8_t green)
    {
        image.pixels[size_t(pixelIndex(lock.cy[size_t(row)]) * image.bytesPerRow
                            + 4 * pixelIndex(lock.cx[size_t(col)]) + 1)] = green;
    }

    // Every copy of every level of the ramp.
    void setRamp(const std::function<uint8_t(int)>& level)
    {
        for (int k = 0; k < 16; ++k)
            for (int copy = 0; copy < 4; ++copy)
                set(1, 1 + k + 16 * copy, level(k));
    }

    std::string lockLostMessage()
    {
        try {
            decodeCells(image.frame(), lock);
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.kind, DecodeError::Kind::lockLost);
            return e.what();
        }
        return "";
    }

    painter::Image image = paintedFrame(painter::encode(sampleFields()), {.originX = 8, .originY = 6, .pitch = 4},
                                        {0.5, 0.25});
    std::optional<Lock> found = findGrid(image.frame());
    Lock lock;
};

TEST_F(Cells, DecodesThePaintedPayloadAndBars)
{
    const auto cells = decodeCells(image.frame(), lock);
    EXPECT_EQ(cells.bytes, painter::encode(sampleFields()));
    EXPECT_EQ(cells.bars, (Bars{0.5, 0.25}));
}

TEST_F(Cells, AFrameOfAnotherSizeLosesTheLock)
{
    Lock wider = lock, taller = lock;
    wider.width += 1;
    taller.height += 1;
    const Frame whole = image.frame();
    const Frame shortBuffer{whole.width, whole.height, whole.bytesPerRow, whole.pixels.first(whole.pixels.size() - 4)};
    const Frame narrowRows{whole.width, whole.height, 4 * whole.width - 4, whole.pixels};
    for (const auto& [frame, l] : {std::pair{whole, wider}, {whole, taller}, {shortBuffer, lock}, {narrowRows, lock}}) {
        try {
            decodeCells(frame, l);
            ADD_FAILURE() << "decoded";
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.kind, DecodeError::Kind::lockLost);
            EXPECT_STREQ(e.what(), "frame size changed");
        }
    }
}

TEST_F(Cells, ARampRisingByExactlyTwoIsAccepted)
{
    setRamp([](int k) { return uint8_t(100 + 2 * k); });
    EXPECT_EQ(lockLostMessage(), "");
}

TEST_F(Cells, ARampStepBelowTwoLosesTheLock)
{
    setRamp([](int k) { return uint8_t(100 + 2 * k); });
    // Level 8 averages 115.75: a step of 1.75 after level 7 (114).
    set(1, 1 + 8, 115);
    EXPECT_EQ(lockLostMessage(), "calibration ramp not increasing");
}

TEST_F(Cells, TimingViolationsLoseTheLockRowFirst)
{
    set(4, 0, 0);
    EXPECT_EQ(lockLostMessage(), "timing column");
    set(0, 3, 255);
    EXPECT_EQ(lockLostMessage(), "timing row");
}

TEST_F(Cells, ASampleOnAThresholdTakesTheHigherLevel)
{
    setRamp([](int k) { return uint8_t(16 * k + 8); });  // thresholds at 16, 32, … 240
    set(2, 1, 80);  // exactly threshold 4: level 5
    set(2, 2, 79);  // just below it: level 4
    EXPECT_EQ(decodeCells(image.frame(), lock).bytes[0], 0x54);
}

TEST_F(Cells, BarsCountLitPixelsAcrossTheSixtyFourColumns)
{
    // Columns 1 … 64 span pixels 12 … 267 at this pitch and origin.
    const int64_t y = pixelIndex(lock.cy[9]);
    const struct {
        int64_t lit;
        double fraction;
    } cases[] = {{256, 1.0}, {0, 0.0}, {128, 0.5}, {85, 0.332}, {1, 0.004}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lit);
        for (int64_t x = 0; x < image.width; ++x)
            image.pixels[size_t(y * image.bytesPerRow + 4 * x + 1)] = x >= 12 && x < 12 + c.lit ? 255 : 0;
        // Lit pixels just outside the span do not count.
        image.pixels[size_t(y * image.bytesPerRow + 4 * 11 + 1)] = 255;
        image.pixels[size_t(y * image.bytesPerRow + 4 * 268 + 1)] = 255;
        set(9, 0, 0);  // the timing column's cell of this row stays dark
        EXPECT_EQ(decodeCells(image.frame(), lock).bars.player, c.fraction);
    }
}

Payload sealed(const std::function<void(Payload&)>& change)
{
    Payload p = painter::encode(sampleFields());
    change(p);
    painter::seal(p);
    return p;
}

struct ParseCase {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string error;  // empty: parses
};

std::vector<uint8_t> bytesOf(const Payload& p) { return {p.begin(), p.end()}; }

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, RefusesWhatTheAddOnWouldNotSend)
{
    const auto& c = GetParam();
    try {
        parsePayload(c.bytes);
        EXPECT_EQ(c.error, "");
    } catch (const DecodeError& e) {
        EXPECT_EQ(e.kind, DecodeError::Kind::bad);
        EXPECT_EQ(e.what(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, Parse,
    ::testing::Values(
        ParseCase{"as_painted", bytesOf(painter::encode(sampleFields())), ""},
        ParseCase{"version_2_with_a_good_checksum", bytesOf(sealed([](Payload& p) { p[0] = 2; })), "unsupported protocol version"},
        ParseCase{"223_bytes", [] { auto b = bytesOf(painter::encode(sampleFields())); b.pop_back(); return b; }(), "unsupported protocol version"},
        ParseCase{"empty", {}, "unsupported protocol version"},
        ParseCase{"reserved_byte_changed", [] { auto b = bytesOf(painter::encode(sampleFields())); b[219] ^= 0x40; return b; }(), "checksum"},
        ParseCase{"checksum_byte_changed", [] { auto b = bytesOf(painter::encode(sampleFields())); b[222] ^= 1; return b; }(), "checksum"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParsePayload, ReadsEveryFieldBack)
{
    EXPECT_EQ(parsePayload(painter::encode(sampleFields())), sampleFields());
}

// The wire layout written out byte by byte, apart from the painter (which shares the parser's
// field order): each field at its offset, big-endian, every value different so a field read
// from a neighbour's bytes shows. Checksum: byte 222 the running sum of sums, 223 the sum.
TEST(ParsePayload, FieldsSitAtTheirWireOffsets)
{
    Payload p{};
    const auto put = [&](size_t offset, std::initializer_list<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), p.begin() + std::ptrdiff_t(offset));
    };
    const auto putText = [&](size_t offset, const char* text) {
        p[offset] = uint8_t(std::strlen(text));
        std::memcpy(p.data() + offset + 1, text, std::strlen(text));
    };
    put(0, {1});                        // protocol version
    put(1, {0x07});                     // session
    put(2, {0x12, 0x34});               // seq
    put(4, {0x80, 0x49});               // flags
    put(6, {0x02, 0xDB});               // hp
    put(8, {0x01, 0x2C});               // power
    put(10, {0x03});                    // powerType
    put(11, {0x2A});                    // level
    put(12, {0x00, 0x7D});              // xp
    put(14, {0xDE, 0xAD, 0xBE, 0xEF});  // money
    put(18, {0x05, 0x95});              // mapId
    put(20, {0x00, 0xFA});              // targetHp
    put(22, {0x2C});                    // targetLevel
    put(23, {0x02});                    // targetClass
    put(24, {0x01});                    // targetReaction
    put(25, {0x04});                    // eventType
    put(26, {0x01, 0x02});              // eventSeq
    put(28, {0x09});                    // eventSmall
    put(29, {0xFE, 0xDC, 0xBA, 0x98});  // eventInt
    putText(33, "Elwynn Forest");
    putText(74, "Goldshire");
    putText(115, "Hogger");
    putText(156, "Linen Cloth");
    uint32_t sum1 = 0, sum2 = 0;
    for (size_t i = 0; i < 222; ++i) {
        sum1 = (sum1 + p[i]) % 255;
        sum2 = (sum2 + sum1) % 255;
    }
    p[222] = uint8_t(sum2);
    p[223] = uint8_t(sum1);

    Fields expected;
    expected.session = 7;
    expected.seq = 0x1234;
    expected.flags = 0x8049;
    expected.hp = 731;
    expected.power = 300;
    expected.powerType = 3;
    expected.level = 42;
    expected.xp = 125;
    expected.money = 3735928559;
    expected.mapId = 1429;
    expected.targetHp = 250;
    expected.targetLevel = 44;
    expected.targetClass = 2;
    expected.targetReaction = 1;
    expected.eventType = 4;
    expected.eventSeq = 258;
    expected.eventSmall = 9;
    expected.eventInt = 4275878552;
    expected.zone = QStringLiteral("Elwynn Forest");
    expected.subzone = QStringLiteral("Goldshire");
    expected.targetName = QStringLiteral("Hogger");
    expected.eventText = QStringLiteral("Linen Cloth");

    EXPECT_EQ(parsePayload(p), expected);
    // The painter, which tests and tools use to stand in for the add-on, writes the same bytes.
    EXPECT_EQ(painter::encode(expected), p);
}

TEST(ParsePayload, ReservedBytesAreCoveredButNotRead)
{
    EXPECT_EQ(parsePayload(sealed([](Payload& p) { p[217] = 0xAA, p[221] = 0x55; })), sampleFields());
}

TEST(ParsePayload, StringSlots)
{
    const struct {
        const char* name;
        std::function<void(Payload&)> change;
        QString zone, targetName;
    } cases[] = {
        {"length_200_reads_the_whole_slot", [](Payload& p) { p[33] = 200; std::fill_n(p.begin() + 34, 40, 'z'); },
         QString(40, 'z'), "Hogger"},
        {"length_0_is_empty", [](Payload& p) { p[33] = 0; }, "", "Hogger"},
        {"bytes_after_the_length_are_ignored", [](Payload& p) { p[33] = 3; }, "Elw", "Hogger"},
        {"invalid_utf8_becomes_replacement", [](Payload& p) { p[115] = 3, p[116] = 'a', p[117] = 0xFF, p[118] = 'b'; },
         "Elwynn Forest", QStringLiteral("a\uFFFDb")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Fields f = parsePayload(sealed(c.change));
        EXPECT_EQ(f.zone, c.zone);
        EXPECT_EQ(f.targetName, c.targetName);
    }
}

// The checksum is summed sixteen bytes at a time; here against the add-on's byte-by-byte
// Fletcher-16 on random bytes, all-255 bytes (the largest sums) and each length around the
// payload's.
TEST(PayloadChecksum, AgreesWithTheByteByByteSum)
{
    auto plain = [](const std::vector<uint8_t>& bytes) {
        uint32_t sum1 = 0, sum2 = 0;
        for (size_t i = 0; i < std::min<size_t>(bytes.size(), payloadSize - 2); ++i) {
            sum1 = (sum1 + bytes[i]) % 255;
            sum2 = (sum2 + sum1) % 255;
        }
        return uint16_t(sum2 << 8 | sum1);
    };
    std::mt19937 random(7);
    for (size_t size : {size_t(0), size_t(100), payloadSize - 2, payloadSize - 1, payloadSize, payloadSize + 40})
        for (int fill = 0; fill < 40; ++fill) {
            std::vector<uint8_t> bytes(size);
            for (auto& b : bytes)
                b = fill == 0 ? 255 : fill == 1 ? 0 : uint8_t(random());
            SCOPED_TRACE(::testing::Message() << "size " << size << ", fill " << fill);
            EXPECT_EQ(payloadChecksum(bytes), plain(bytes));
        }
}

// The text of each slot is kept from one payload to the next; what comes back must be exactly
// what reading the bytes afresh gives, whichever slot changed, by how much and how often.
TEST(ParsePayload, StringsFollowEveryChangeAndChangeBack)
{
    auto withZone = [](QString zone) {
        Fields f = sampleFields();
        f.zone = std::move(zone);
        return painter::encode(f);
    };
    const QString longText = QString(59, 'e') + 'x';
    const struct {
        const char* name;
        Payload bytes;
        QString zone, targetName, eventText;
    } steps[] = {
        {"as_painted", painter::encode(sampleFields()), "Elwynn Forest", "Hogger", "Thunderfury, Blessed Blade"},
        {"zone_changed", withZone("Westfall"), "Westfall", "Hogger", "Thunderfury, Blessed Blade"},
        {"zone_back", painter::encode(sampleFields()), "Elwynn Forest", "Hogger", "Thunderfury, Blessed Blade"},
        {"zone_shorter_over_the_same_bytes", sealed([](Payload& p) { p[33] = 3; }), "Elw", "Hogger",
         "Thunderfury, Blessed Blade"},
        {"zone_one_byte_other", withZone("Elwynn Foresu"), "Elwynn Foresu", "Hogger", "Thunderfury, Blessed Blade"},
        {"target_invalid_utf8", sealed([](Payload& p) { p[115] = 3, p[116] = 'a', p[117] = 0xFF, p[118] = 'b'; }),
         "Elwynn Forest", QStringLiteral("a\uFFFDb"), "Thunderfury, Blessed Blade"},
        {"target_invalid_utf8_again", sealed([](Payload& p) { p[115] = 3, p[116] = 'a', p[117] = 0xFF, p[118] = 'b'; }),
         "Elwynn Forest", QStringLiteral("a\uFFFDb"), "Thunderfury, Blessed Blade"},
        {"target_valid_at_the_same_length", sealed([](Payload& p) { p[115] = 3, p[116] = 'a', p[117] = 'X', p[118] = 'b'; }),
         "Elwynn Forest", "aXb", "Thunderfury, Blessed Blade"},
        {"target_empty", sealed([](Payload& p) { p[115] = 0; }), "Elwynn Forest", "", "Thunderfury, Blessed Blade"},
        {"event_text_full", [&] { Fields f = sampleFields(); f.eventText = longText; return painter::encode(f); }(),
         "Elwynn Forest", "Hogger", longText},
        {"event_text_last_byte_other", sealed([](Payload& p) { p[156] = 60; std::fill_n(p.begin() + 157, 60, 'e'); }),
         "Elwynn Forest", "Hogger", QString(60, 'e')},
        {"all_back", painter::encode(sampleFields()), "Elwynn Forest", "Hogger", "Thunderfury, Blessed Blade"},
    };
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& step : steps) {
            SCOPED_TRACE(std::string(step.name) + (pass ? " (second pass)" : ""));
            const Fields f = parsePayload(step.bytes);
            EXPECT_EQ(f.zone, step.zone);
            EXPECT_EQ(f.subzone, "Goldshire");
            EXPECT_EQ(f.targetName, step.targetName);
            EXPECT_EQ(f.eventText, step.eventText);
            // Exactly what reading afresh gives, down to an empty slot's null-ness.
            EXPECT_EQ(f.targetName.isNull(), QString::fromUtf8(reinterpret_cast<const char*>(&step.bytes[116]),
                                                               step.bytes[115]).isNull());
        }
}

TEST(ParsePayload, LongNamesAreCutOnACharacterBoundary)
{
    Fields f = sampleFields();
    f.zone = QString(19, QChar(0x00E9)) + QStringLiteral("北");  // 38 bytes, then 3 more
    EXPECT_EQ(parsePayload(painter::encode(f)).zone, QString(19, QChar(0x00E9)));
}

} // namespace
