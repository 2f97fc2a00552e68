#include "OrvanneCompanion/ui/panel_host.h"

#include "OrvanneCompanion/ui/desktop_settings.h"
#include "OrvanneCompanion/ui/panel_state.h"
#include "OrvanneCompanion/ui/qr_image_provider.h"
#include "OrvanneCompanion/ui/strings/localization.h"

#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>

namespace orvanne::PanelHost {

namespace {

QPalette palette(DesktopSettings::Appearance appearance)
{
    const bool dark = appearance == DesktopSettings::Appearance::dark;
    const QColor window = dark ? QColor(0x1e, 0x1e, 0x21) : QColor(0xf2, 0xf2, 0xf4);
    const QColor base = dark ? QColor(0x2a, 0x2a, 0x2e) : QColor(0xff, 0xff, 0xff);
    const QColor text = dark ? QColor(0xf2, 0xf2, 0xf5) : QColor(0x1c, 0x1c, 0x1e);
    const QColor button = dark ? QColor(0x3a, 0x3a, 0x3f) : QColor(0xf7, 0xf7, 0xf9);
    const QColor mid = dark ? QColor(0x48, 0x48, 0x4e) : QColor(0xd4, 0xd4, 0xd9);
    const QColor accent = dark ? QColor(0x40, 0x9c, 0xff) : QColor(0x00, 0x64, 0xd2);
    const QColor faint = dark ? QColor(0x8e, 0x8e, 0x93) : QColor(0x8a, 0x8a, 0x90);

    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, dark ? button.lighter(130) : Qt::white);
    p.setColor(QPalette::Midlight, dark ? button.lighter(115) : QColor(0xe8, 0xe8, 0xec));
    p.setColor(QPalette::Mid, mid);
    p.setColor(QPalette::Dark, dark ? QColor(0x10, 0x10, 0x12) : QColor(0xa0, 0xa0, 0xa6));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, accent);
    p.setColor(QPalette::PlaceholderText, faint);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, faint);
    return p;
}

} // namespace

void prepare()
{
    // Fusion follows the palette, so one palette gives both looks; the platform's own style
    // would follow a desktop theme we cannot see from here.
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QGuiApplication::setPalette(palette(DesktopSettings::appearance()));
    // Chinese and Japanese share code points but not glyph shapes, so the CJK face follows
    // the interface language. English gets a Latin face first: a CJK face draws quotes and
    // apostrophes full width, which reads as a gap inside "Mac’s".
    QFont font = QGuiApplication::font();
    const QString language = L::lang();
    if (language == QLatin1String("ja"))
        font.setFamilies({QStringLiteral("Noto Sans CJK JP")});
    else if (language == QLatin1String("zh-Hant"))
        font.setFamilies({QStringLiteral("Noto Sans CJK TC")});
    else if (language == QLatin1String("zh"))
        font.setFamilies({QStringLiteral("Noto Sans CJK SC")});
    else
        font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")});
    QGuiApplication::setFont(font);
}

std::unique_ptr<QQuickView> create(CompanionModel& model, MachineAgent& machine, Layout layout)
{
    auto view = std::make_unique<QQuickView>();
    auto* state = new PanelState(&model, &machine, view.get());
    state->setObjectName(QStringLiteral("panelState"));
    QQmlEngine* engine = view->engine();
    engine->addImageProvider(QStringLiteral("qr"), new QrImageProvider);
    // "companion" rather than "model": inside a Repeater "model" is the delegate's own.
    view->rootContext()->setContextProperty(QStringLiteral("companion"), &model);
    view->rootContext()->setContextProperty(QStringLiteral("machine"), &machine);
    view->rootContext()->setContextProperty(QStringLiteral("panel"), state);
    view->setColor(QGuiApplication::palette().color(QPalette::Window));
    view->setTitle(L::text(QStringLiteral("title")));
    if (layout == Layout::window) {
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl(QStringLiteral("qrc:/orvanne/ui/qml/PanelWindow.qml")));
        view->resize(width, height);
    } else {
        view->setResizeMode(QQuickView::SizeViewToRootObject);
        view->setSource(QUrl(QStringLiteral("qrc:/orvanne/ui/qml/PanelView.qml")));
        if (QQuickItem* root = view->rootObject())
            root->setWidth(width);
    }
    return view;
}

PanelState* state(QQuickView& view)
{
    return view.findChild<PanelState*>(QStringLiteral("panelState"), Qt::FindDirectChildrenOnly);
}

} // namespace orvanne::PanelHost
