#include "OrvanneCompanion/ui/qr_image_provider.h"

#include <QUrl>

#include <qrencode.h>

#include <memory>

namespace orvanne {

namespace QrCode {

QImage image(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code)
        return {};
    const int modules = code->width + 2 * quietModules;
    QImage image(modules * pixelsPerModule, modules * pixelsPerModule, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // The low bit of each module byte is its colour; the others describe its role.
            if ((code->data[y * code->width + x] & 1) == 0)
                continue;
            const int left = (x + quietModules) * pixelsPerModule;
            const int top = (y + quietModules) * pixelsPerModule;
            for (int row = top; row < top + pixelsPerModule; ++row)
                std::fill_n(image.scanLine(row) + left, pixelsPerModule, uchar(0));
        }
    }
    return image;
}

} // namespace QrCode

QrImageProvider::QrImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) { }

QImage QrImageProvider::requestImage(const QString& id, QSize* size, const QSize&)
{
    // Scaling would blur the modules: the image is always served at its own size.
    const QImage image = QrCode::image(QUrl::fromPercentEncoding(id.toUtf8()));
    if (size)
        *size = image.size();
    return image;
}

} // namespace orvanne
