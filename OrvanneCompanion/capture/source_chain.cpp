#include "OrvanneCompanion/capture/source_chain.h"

#include "OrvanneCompanion/capture/pipewire_source.h"

#include "GlimmerlinkKit/common/settings.h"

#include <algorithm>

namespace orvanne {

SourceChain::SourceChain(std::vector<std::unique_ptr<WindowSource>> sources) : m_sources(std::move(sources)) {}

bool SourceChain::permitted()
{
    // Every source is asked, so each one notices its own service coming and going.
    bool any = false;
    for (const auto& source : m_sources)
        any = source->permitted() || any;
    return any;
}

std::vector<WindowInfo> SourceChain::windows()
{
    return m_sources.empty() ? std::vector<WindowInfo>{} : m_sources.front()->windows();
}

double SourceChain::scale()
{
    return m_sources.empty() ? 1.0 : m_sources.front()->scale();
}

std::unique_ptr<StripStream> SourceChain::open(const WindowInfo& window)
{
    return m_sources.empty() ? nullptr : m_sources.front()->open(window);
}

std::unique_ptr<StripStream> SourceChain::openGame()
{
    for (const auto& source : m_sources) {
        if (auto stream = source->openGame())
            return stream;
    }
    return nullptr;
}

QStringList captureNodeNames(const QString& configured)
{
    QStringList names;
    if (!configured.trimmed().isEmpty())
        names.append(configured.trimmed());
    // gamescope publishes its output under this name (Steam Deck, gamescope sessions).
    if (!names.contains(QStringLiteral("gamescope")))
        names.append(QStringLiteral("gamescope"));
    return names;
}

double desktopScale()
{
    auto x11 = x11WindowSource();
    return x11->permitted() ? x11->scale() : 1.0;
}

std::unique_ptr<WindowSource> WindowSource::platform()
{
    auto x11 = x11WindowSource();
    const double scale = x11->permitted() ? x11->scale() : 1.0;
    const QString configured = glimmerlink::settings().value(QStringLiteral("captureNode")).toString();
    std::vector<std::unique_ptr<WindowSource>> sources;
    sources.push_back(std::move(x11));
    PipeWireSource::Target target;
    target.names = captureNodeNames(configured);
    sources.push_back(std::make_unique<PipeWireSource>(target, -1, scale));
    return std::make_unique<SourceChain>(std::move(sources));
}

}  // namespace orvanne
