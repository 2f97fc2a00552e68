import QtQuick
import QtQuick.Controls

// The panel in its own window: scrolls when the window is shorter than the panel.
ScrollView {
    id: scroll
    objectName: "panelScroll"
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    contentWidth: availableWidth
    PanelView { width: scroll.availableWidth }
}
