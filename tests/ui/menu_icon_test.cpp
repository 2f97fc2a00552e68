// The tray symbol's rule and its drawings; the QR code's geometry, and what a real QR reader
// makes of it.

#include "OrvanneCompanion/ui/menu_icon.h"
#include "OrvanneCompanion/ui/qr_image_provider.h"

#include <QImage>
#include <QUrl>

#include <optional>
#include <string>

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include <gtest/gtest.h>

namespace orvanne {
namespace {

using State = MachineAgent::State;
using Game = CompanionModel::GameStatus;
using Symbol = MenuIcon::Symbol;

TEST(MenuIcon, BusyBrowserOutranksTheWatchedGame)
{
    const struct {
        State machine;
        Game game;
        Symbol symbol;
    } rows[] = {
        {State::busy, Game::watching, Symbol::busyBrowser},
        {State::busy, Game::waiting, Symbol::busyBrowser},
        {State::online, Game::watching, Symbol::watchingGame},
        {State::paused, Game::watching, Symbol::watchingGame},
        {State::online, Game::searching, Symbol::idle},
        {State::unpaired, Game::needsPermission, Symbol::idle},
        {State::signingIn, Game::waiting, Symbol::idle},
    };
    for (const auto& row : rows)
        EXPECT_EQ(MenuIcon::symbol(row.machine, row.game), row.symbol) << int(row.machine) << " " << int(row.game);
}

TEST(MenuIcon, EverySymbolIsDrawn)
{
    // The drawings are SVG: without the SVG plugin the tray would show an empty square.
    for (const Symbol symbol : {Symbol::busyBrowser, Symbol::watchingGame, Symbol::idle}) {
        const QImage image = MenuIcon::icon(symbol).pixmap(22, 22).toImage();
        ASSERT_FALSE(image.isNull()) << MenuIcon::resource(symbol).toStdString();
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) > 128;
        EXPECT_GT(opaque, 22 * 22 / 8) << MenuIcon::resource(symbol).toStdString();
    }
}

TEST(QrCode, EightPixelsPerModuleInsideAQuietZone)
{
    const QImage image = QrCode::image(QStringLiteral("orvanne://wow-link?code=K7QX2M4P"));
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.width(), image.height());
    ASSERT_EQ(image.width() % QrCode::pixelsPerModule, 0);
    const int modules = image.width() / QrCode::pixelsPerModule - 2 * QrCode::quietModules;
    // Versions grow by four modules from 21.
    EXPECT_EQ((modules - 21) % 4, 0) << modules;
    const auto dark = [&](int moduleX, int moduleY) {
        const int x = (moduleX + QrCode::quietModules) * QrCode::pixelsPerModule + 3;
        const int y = (moduleY + QrCode::quietModules) * QrCode::pixelsPerModule + 3;
        return qGray(image.pixel(x, y)) < 128;
    };
    // The three finder patterns: a dark ring, a light ring, a dark centre.
    for (const auto& [left, top] : {std::pair{0, 0}, {modules - 7, 0}, {0, modules - 7}}) {
        EXPECT_TRUE(dark(left, top));
        EXPECT_FALSE(dark(left + 1, top + 1));
        EXPECT_TRUE(dark(left + 3, top + 3));
    }
    EXPECT_FALSE(qGray(image.pixel(2, 2)) < 128) << "the quiet zone is light";
}

struct Scanned {
    QByteArray content;
    std::string ecLevel;
};

std::optional<Scanned> scan(const QImage& image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result result = ZXing::ReadBarcode(
        {grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum, int(grey.bytesPerLine())}, hints);
    if (!result.isValid())
        return std::nullopt;
    const auto& bytes = result.bytes();
    return Scanned{QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())), result.ecLevel()};
}

// What the phone reads: the text exactly, at error-correction level M; also as the panel asks
// for it, percent-encoded in the image's address.
TEST(QrCode, APhoneReadsTheTextBackAtLevelM)
{
    const QString texts[] = {
        QStringLiteral("orvanne://wow-link?code=K7QX2-M4P9A"),
        QStringLiteral("orvanne://wow-link?code=ABCDE-FGHJK&extra=1 2"),
        QStringLiteral("orvanne://wow-link?code=22222-22222"),
    };
    QrImageProvider provider;
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const std::optional<Scanned> direct = scan(QrCode::image(text));
        ASSERT_TRUE(direct.has_value());
        EXPECT_EQ(direct->content, text.toUtf8());
        EXPECT_EQ(direct->ecLevel, "M");

        QSize size;
        const QImage served = provider.requestImage(QString::fromLatin1(QUrl::toPercentEncoding(text)), &size, {});
        EXPECT_EQ(size, served.size());
        const std::optional<Scanned> viaPanel = scan(served);
        ASSERT_TRUE(viaPanel.has_value());
        EXPECT_EQ(viaPanel->content, text.toUtf8());
    }
}

TEST(QrCode, TextTooLongForAnyVersionGivesNoImage)
{
    EXPECT_TRUE(QrCode::image(QString(8000, u'x')).isNull());
}

} // namespace
} // namespace orvanne
