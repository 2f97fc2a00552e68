#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QString>

namespace orvanne {

// The scan-to-link QR code: error-correction level M, 8 pixels per module, black on white
// with the four-module quiet zone phone cameras need to find the code on a dark panel.
namespace QrCode {

inline constexpr int pixelsPerModule = 8;
inline constexpr int quietModules = 4;

// An empty image when the text cannot be encoded (too long for any QR version).
[[nodiscard]] QImage image(const QString& text);

} // namespace QrCode

// Serves "image://qr/<percent-encoded text>" to the panel.
class QrImageProvider : public QQuickImageProvider {
public:
    QrImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace orvanne
