import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Label {
    Layout.fillWidth: true
    wrapMode: Text.Wrap
    font.pixelSize: 14
    font.bold: true
}
