// The game capture's source as the panel shows it, and the desktop's screen sharing the player
// can start from the panel.

#include "OrvanneCompanion/model/companion_model.h"

#include "GlimmerlinkKit/common/settings.h"
#include "OrvanneCompanion/capture/screen_cast_portal.h"
#include "OrvanneCompanion/capture/source_chain.h"
#include "OrvanneCompanion/common/log.h"

#include <unistd.h>

namespace orvanne {

namespace {
// The portal's token for the player's last choice of monitor or window.
const char* const restoreTokenKey = "captureRestoreToken";
}  // namespace

QString CompanionModel::captureSource() const
{
    if (!m_captureOrigin)
        return {};
    switch (m_captureOrigin->kind) {
    case CaptureOrigin::Kind::window: return QStringLiteral("window");
    case CaptureOrigin::Kind::node: return QStringLiteral("node");
    case CaptureOrigin::Kind::screenShare: break;
    }
    return QStringLiteral("screenShare");
}

QString CompanionModel::captureNode() const
{
    return m_captureOrigin ? m_captureOrigin->name : QString();
}

void CompanionModel::setCaptureOrigin(std::optional<CaptureOrigin> origin)
{
    if (m_captureOrigin == origin)
        return;
    m_captureOrigin = std::move(origin);
    if (m_captureOrigin)
        Log::write(QStringLiteral("capture: reading the %1%2").arg(captureSource(),
                   m_captureOrigin->name.isEmpty() ? QString() : QStringLiteral(" ") + m_captureOrigin->name));
    Q_EMIT captureSourceChanged();
}

void CompanionModel::shareScreen()
{
    shareScreenFlow(this);
}

QCoro::Task<> CompanionModel::shareScreenFlow(QPointer<CompanionModel> self)
{
    const QString token = glimmerlink::settings().value(QString::fromLatin1(restoreTokenKey)).toString();
    auto result = co_await ScreenCastPortal::start(token);
    auto* cast = std::get_if<ScreenCastPortal::Cast>(&result);
    if (!self) {
        if (cast) {
            ::close(cast->fd);
            ScreenCastPortal::close(cast->session);
        }
        co_return;
    }
    QString error;
    if (cast) {
        if (!cast->restoreToken.isEmpty())
            glimmerlink::settings().setValue(QString::fromLatin1(restoreTokenKey), cast->restoreToken);
        Log::write(QString::fromLatin1("capture: the desktop shares a screen for the game"));
        self->m_capture->addSource(ScreenCastPortal::source(std::move(*cast), desktopScale()));
    } else {
        switch (std::get<ScreenCastPortal::Failure>(result)) {
        case ScreenCastPortal::Failure::cancelled: error = QString::fromLatin1("cancelled"); break;
        case ScreenCastPortal::Failure::unavailable: error = QString::fromLatin1("unavailable"); break;
        case ScreenCastPortal::Failure::failed: error = QString::fromLatin1("failed"); break;
        }
        Log::write(QString::fromLatin1("capture: screen sharing ") + error);
    }
    if (self->m_screenShareError != error) {
        self->m_screenShareError = error;
        Q_EMIT self->screenShareErrorChanged();
    }
}

}  // namespace orvanne
