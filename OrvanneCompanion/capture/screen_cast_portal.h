#pragma once
// The desktop's own screen sharing (the portal's ScreenCast): the desktop asks the user which
// monitor or window to share, then hands us a PipeWire remote and the node to read from it. Used
// only on the user's request, since the desktop shows its chooser every time it has no restore
// token from an earlier choice.

#include "OrvanneCompanion/capture/window_source.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <variant>

namespace orvanne::ScreenCastPortal {

struct Cast {
    int fd = -1;           // the PipeWire remote; whoever takes the cast closes it
    uint32_t node = 0;     // the node on that remote showing the chosen monitor or window
    QString session;       // the portal session, which the cast lives as long as
    QString restoreToken;  // given back at the next start, the desktop does not ask again
};

enum class Failure {
    unavailable,  // no portal, or one without screen casts
    cancelled,    // the user dismissed the chooser
    failed,
};

QCoro::Task<std::variant<Cast, Failure>> start(QString restoreToken);

// Ends a cast's session; the node goes with it.
void close(const QString& session);

// A capture source reading the cast's node, which ends the cast's session when it goes.
std::unique_ptr<WindowSource> source(Cast cast, double scale = 1.0);

}  // namespace orvanne::ScreenCastPortal
