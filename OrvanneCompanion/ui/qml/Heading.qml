import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Label {
    Layout.fillWidth: true
    wrapMode: Text.Wrap
    // Lines carry text from the service and the game: never markup, links or remote images.
    textFormat: Text.PlainText
    font.pixelSize: 14
    font.bold: true
}
