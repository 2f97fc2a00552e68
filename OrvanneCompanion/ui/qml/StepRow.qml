import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "."

// A numbered step; a done step shows a check mark in place of its number.
RowLayout {
    id: row
    property int number: 1
    property bool done: false
    default property alias content: body.data
    Layout.fillWidth: true
    spacing: 10

    Rectangle {
        objectName: "stepMark"
        Layout.alignment: Qt.AlignTop
        implicitWidth: 22
        implicitHeight: 22
        radius: 11
        color: row.done ? Theme.green : "transparent"
        border.color: row.done ? Theme.green : Theme.secondaryText
        border.width: 1.5
        Label {
            anchors.centerIn: parent
            text: row.done ? "\u2713" : row.number
            color: row.done ? "white" : Theme.secondaryText
            font.pixelSize: 12
            font.bold: true
        }
    }
    ColumnLayout {
        id: body
        Layout.fillWidth: true
        spacing: 6
    }
}
