import QtQuick
import QtQuick.Layouts

Rectangle {
    SystemPalette { id: system }
    Layout.fillWidth: true
    Layout.topMargin: 4
    Layout.bottomMargin: 4
    implicitHeight: 1
    color: system.mid
    opacity: 0.6
}
