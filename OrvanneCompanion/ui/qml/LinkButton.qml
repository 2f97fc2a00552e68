import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "."

// A button drawn as a link: for going somewhere else or a light action beside a heading.
Label {
    id: link
    signal clicked()
    color: Theme.link
    font.pixelSize: 13
    font.underline: area.containsMouse
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: link.clicked()
    }
}
