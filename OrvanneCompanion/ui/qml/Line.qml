import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "."

// One paragraph of the panel: wraps at the card's width.
Label {
    property bool secondary: false
    Layout.fillWidth: true
    wrapMode: Text.Wrap
    color: secondary ? Theme.secondaryText : palette.windowText
    font.pixelSize: secondary ? 12 : 13
    lineHeight: 1.1
}
