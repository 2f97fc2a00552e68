#include "tests/model/model_fixture.h"

#include "OrvanneCompanion/stores/keychain.h"

namespace orvanne::testing {

void ModelTest::SetUp()
{
    ServiceTest::SetUp();
    heard.emplace();
    ASSERT_TRUE(heard->recording()) << "cannot record null.monitor: run under scripts/with-services";
}

void ModelTest::TearDown()
{
    model.reset();
    Keychain::clear();
    ServiceTest::TearDown();
}

CompanionModel& ModelTest::start(const QString& language, const std::function<void(CompanionOptions&)>& adjust)
{
    CompanionOptions options;
    options.now = clock;
    options.windowSource = game.source();
    options.captureTiming = {.check = 100ms, .frame = 50ms};
    options.recogniser = scriptedRecogniser(script);
    options.language = language;
    if (adjust)
        adjust(options);
    model = std::make_unique<CompanionModel>(std::move(options));
    QObject::connect(model.get(), &CompanionModel::lastLineChanged, [this] { spoken.push_back(model->lastLineText()); });
    QObject::connect(model.get(), &CompanionModel::talkChanged, [this] { talkStates.push_back(model->talkState()); });
    return *model;
}

void ModelTest::link()
{
    ASSERT_TRUE(Keychain::save(linkKey()));
}

void ModelTest::unlink()
{
    Keychain::clear();
}

void ModelTest::enterGame(const QString& zone)
{
    game.show(calmFields(zone));
    ASSERT_TRUE(waitUntil([&] { return model->game() == CompanionModel::GameStatus::watching; }));
    // The first lock is greeted; once that has been said the game is quiet.
    ASSERT_TRUE(waitUntil([&] { return !spoken.empty(); }, 20s));
    ASSERT_TRUE(waitUntil([&] { return !model->queue().running(); }, 20s));
    heard->settle();
}

bool ModelTest::waitForLine(const QString& line, std::chrono::milliseconds limit)
{
    const bool said = waitUntil([&] { return std::find(spoken.begin(), spoken.end(), line) != spoken.end(); }, limit);
    if (said) {
        // The line is set when it starts: let it play out.
        waitUntil([&] { return !model->queue().running(); }, limit);
        heard->settle();
    }
    return said;
}

} // namespace orvanne::testing
