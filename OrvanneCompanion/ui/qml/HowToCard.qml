import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "."

Card {
    objectName: "howToCard"
    Heading { text: panel.text("howto.title") }
    Line { text: panel.text("howto.body") }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 10
        spacing: 4
        Repeater {
            model: ["howto.ex1", "howto.ex2", "howto.ex3"]
            Line { text: panel.text(modelData); font.italic: true; secondary: true }
        }
    }
    Line { text: panel.text("howto.handoff"); secondary: true }
}
