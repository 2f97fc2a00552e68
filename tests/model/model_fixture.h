#pragma once
// One companion model per test, wired to the real parts around it: the stand-in service on
// loopback, the keyring daemon, the sound server's null sink (recorded from its monitor) and
// a painted game window read by the real capture loop. Time can be moved forward.

#include "OrvanneCompanion/model/companion_model.h"
#include "tests/capture/support.h"
#include "tests/model/ears.h"
#include "tests/model/painted_game.h"
#include "tests/service/service_fixture.h"
#include "tests/voice/heard.h"

#include <memory>
#include <vector>

#include <cmath>
#include <optional>

namespace orvanne::testing {

using namespace std::chrono_literals;
using orvanne::test::settle;
using orvanne::test::waitUntil;

inline const QString momentPath = QStringLiteral("v1/ruzo-vorova/wow/moment");
inline const QString talkPath = QStringLiteral("v1/ruzo-vorova/wow/talk");

// The wall clock plus however far the test has moved it on; once frozen, a whole second of
// the wall clock plus that, so exact boundaries stay exact.
class TestClock {
public:
    glimmerlink::Date operator()() const
    {
        return m_state->frozenAt.value_or(glimmerlink::wallClock()) + glimmerlink::Seconds(m_state->ahead);
    }
    void advance(double seconds) { m_state->ahead += seconds; }
    void freeze()
    {
        m_state->frozenAt = glimmerlink::Date{
            glimmerlink::Seconds{std::floor(glimmerlink::wallClock().time_since_epoch().count())}};
    }

private:
    struct State {
        double ahead = 0;
        std::optional<glimmerlink::Date> frozenAt;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

class ModelTest : public glimmerlink::testing::ServiceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A model speaking `language`; its game window is `game`.
    CompanionModel& start(const QString& language = QStringLiteral("en"),
                          const std::function<void(CompanionOptions&)>& adjust = {});
    // Stores a freshly redeemed link key, or forgets any.
    void link();
    void unlink();

    // Shows the game in `zone` and waits until the model watches it and has greeted it.
    void enterGame(const QString& zone);
    // Waits until `line` has been spoken and the sink has gone quiet again.
    bool waitForLine(const QString& line, std::chrono::milliseconds limit = 20s);

    // Lines the model said, in order, and the talking states it went through.
    std::vector<QString> spoken;
    std::vector<CompanionModel::TalkState> talkStates;

    PaintedGame game;
    TestClock clock;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::optional<MonitorRecorder> heard;
    std::unique_ptr<CompanionModel> model;
};

// The English texts the tests expect to see or hear.
namespace english {
inline const QString greeting = QStringLiteral("I'm here. Watching.");
inline const QString unlinked = QStringLiteral("This computer's link stopped working. Link again; local voice for now");
inline const QString allowance = QStringLiteral("Today's allowance is used up; local voice for now");
inline const QString offline = QStringLiteral("Can't reach Orvanne; local voice for now");
inline const QString linkFirst = QStringLiteral("Link Orvanne first to talk to her");
inline const QString talkAllowance = QStringLiteral("Today's allowance for talking while you play is used up");
inline const QString allowanceLine = QStringLiteral("That's all the talking for today. More tomorrow.");
inline const QString offlineLine = QStringLiteral("I can't get through right now. Try me again in a bit.");
} // namespace english

} // namespace orvanne::testing
