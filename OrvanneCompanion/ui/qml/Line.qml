import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "."

// One paragraph of the panel: wraps at the card's width.
Label {
    property bool secondary: false
    Layout.fillWidth: true
    wrapMode: Text.Wrap
    // Lines carry text from the service and the game: never markup, links or remote images.
    textFormat: Text.PlainText
    color: secondary ? Theme.secondaryText : palette.windowText
    font.pixelSize: secondary ? 12 : 13
    lineHeight: 1.1
}
