#include "tests/model/painted_game.h"

#include "tools/painter/painter.h"

#include <mutex>

namespace orvanne::testing {

namespace painter = glimmerlink::painter;

struct PaintedGame::Shared {
    std::mutex lock;
    painter::Image image = painter::Image::blank(1280, 160, painter::Background::scene);
    bool painted = false;
    bool present = true;
    bool permitted = true;
    bool delivered = true;  // the current picture has been captured at least once
    std::optional<Clock::time_point> firstCaptured;
};

namespace {

const WindowInfo gameWindow{.id = 1, .title = QStringLiteral("World of Warcraft"), .instance = QStringLiteral("wow.exe"),
                            .className = QStringLiteral("wow.exe"), .width = 1280, .height = 800, .viewable = true};

class PaintedStrip final : public StripStream {
public:
    explicit PaintedStrip(std::shared_ptr<PaintedGame::Shared> shared) : m_shared(std::move(shared)) {}

    Result capture(const std::function<void(const glimmerlink::Frame&)>& deliver) override
    {
        std::lock_guard guard(m_shared->lock);
        if (!m_shared->present)
            return Result::gone;
        if (!m_shared->painted)
            return Result::skipped;
        if (!m_shared->delivered) {
            m_shared->delivered = true;
            m_shared->firstCaptured = PaintedGame::Clock::now();
        }
        deliver(m_shared->image.frame());
        return Result::frame;
    }

private:
    std::shared_ptr<PaintedGame::Shared> m_shared;
};

class PaintedSource final : public WindowSource {
public:
    explicit PaintedSource(std::shared_ptr<PaintedGame::Shared> shared) : m_shared(std::move(shared)) {}

    bool permitted() override
    {
        std::lock_guard guard(m_shared->lock);
        return m_shared->permitted;
    }
    std::vector<WindowInfo> windows() override
    {
        std::lock_guard guard(m_shared->lock);
        if (!m_shared->present)
            return {};
        return {gameWindow};
    }
    double scale() override { return 1.0; }
    std::unique_ptr<StripStream> open(const WindowInfo&) override { return std::make_unique<PaintedStrip>(m_shared); }

private:
    std::shared_ptr<PaintedGame::Shared> m_shared;
};

} // namespace

glimmerlink::Fields calmFields(const QString& zone)
{
    glimmerlink::Fields f;
    f.session = 1;
    f.seq = 1;
    f.hp = 1000;
    f.power = 1000;
    f.level = 20;
    f.xp = 100;
    f.mapId = 1429;
    f.zone = zone;
    return f;
}

PaintedGame::PaintedGame() : m_shared(std::make_shared<Shared>()) {}

void PaintedGame::show(const glimmerlink::Fields& fields)
{
    painter::Image image = painter::Image::blank(1280, 160, painter::Background::scene);
    painter::paint(image, painter::encode(fields), {.player = 1.0, .target = 0.0}, {.pitch = 4});
    std::lock_guard guard(m_shared->lock);
    m_shared->image = std::move(image);
    m_shared->painted = true;
    m_shared->delivered = false;
    m_shared->firstCaptured.reset();
}

void PaintedGame::setPresent(bool present)
{
    std::lock_guard guard(m_shared->lock);
    m_shared->present = present;
}

void PaintedGame::setPermitted(bool permitted)
{
    std::lock_guard guard(m_shared->lock);
    m_shared->permitted = permitted;
}

std::optional<PaintedGame::Clock::time_point> PaintedGame::firstCaptured() const
{
    std::lock_guard guard(m_shared->lock);
    return m_shared->firstCaptured;
}

std::function<std::unique_ptr<WindowSource>()> PaintedGame::source() const
{
    return [shared = m_shared] { return std::make_unique<PaintedSource>(shared); };
}

} // namespace orvanne::testing
