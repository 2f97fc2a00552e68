import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "."

// What she said this run, newest first with its time: the last line, or all of them.
ColumnLayout {
    objectName: "saidList"
    visible: companion.said.length > 0
    spacing: 4

    RowLayout {
        Layout.fillWidth: true
        Heading { text: panel.text("said.header"); font.pixelSize: 13 }
        LinkButton {
            objectName: "saidToggle"
            Layout.alignment: Qt.AlignTop
            visible: panel.saidToggle !== ""
            text: panel.saidToggle
            onClicked: panel.saidExpanded = !panel.saidExpanded
        }
    }
    // A positioner, not a layout, holds the lines: the list is replaced with every line said.
    Column {
        Layout.fillWidth: true
        spacing: 4
        Repeater {
            model: panel.saidShown
            RowLayout {
                objectName: "saidEntry"
                width: parent.width
                spacing: Theme.spacing
                Label {
                    objectName: "saidTime"
                    Layout.alignment: Qt.AlignTop
                    text: modelData.time
                    color: Theme.secondaryText
                    font.pixelSize: 12
                }
                Line {
                    objectName: "saidLine"
                    text: modelData.line
                    secondary: !modelData.answer
                }
            }
        }
    }
}
