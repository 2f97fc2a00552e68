#include "OrvanneCompanion/capture/window_source.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvanne::GameWindow {

namespace {
// The executables of the game's flavours (retail, classic, PTR, beta, old 64-bit builds).
constexpr std::array executables{"wow.exe", "wowclassic.exe", "wowt.exe", "wowb.exe", "wow-64.exe"};

bool isExecutable(const QString& name)
{
    return std::any_of(executables.begin(), executables.end(), [&](const char* exe) {
        return name.compare(QLatin1String(exe), Qt::CaseInsensitive) == 0;
    });
}
}  // namespace

bool matches(const WindowInfo& window)
{
    return isExecutable(window.instance) || isExecutable(window.className)
        || window.title == QLatin1String("World of Warcraft");
}

bool qualifies(const WindowInfo& window, double scale)
{
    return matches(window) && double(window.width) / scale >= double(minWidth)
        && double(window.height) / scale >= double(minHeight);
}

std::optional<WindowInfo> choose(std::span<const WindowInfo> windows, double scale)
{
    std::optional<WindowInfo> chosen;
    for (const WindowInfo& window : windows) {
        if (!qualifies(window, scale))
            continue;
        if (!chosen) {
            chosen = window;
            continue;
        }
        const bool onlyThisOnScreen = window.viewable && !chosen->viewable;
        const bool larger = window.viewable == chosen->viewable
            && window.width * window.height > chosen->width * chosen->height;
        if (onlyThisOnScreen || larger)
            chosen = window;
    }
    return chosen;
}

int64_t stripHeight(int64_t heightPixels, double scale)
{
    return std::min(heightPixels, int64_t(std::floor(double(stripPoints) * scale)));
}

}  // namespace orvanne::GameWindow

namespace orvanne {

std::unique_ptr<StripStream> WindowSource::openGame()
{
    if (const auto chosen = GameWindow::choose(windows(), scale()))
        return open(*chosen);
    return nullptr;
}

}  // namespace orvanne
