import QtQuick
import QtQuick.Layouts
import "."

// A group of the panel's content in a rounded box on the control background.
Rectangle {
    default property alias content: body.data
    Layout.fillWidth: true
    implicitHeight: body.implicitHeight + 2 * Theme.cardPadding
    radius: 10
    color: system.base
    border.color: system.mid
    border.width: 1
    SystemPalette { id: system }

    ColumnLayout {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Theme.cardPadding
        spacing: Theme.spacing
    }
}
