import QtQuick
import QtQuick.Layouts
import "."

// A small filled circle in a status tone; while pulsing it fades in and out, 0.9 s each way.
Rectangle {
    id: dot
    property string tone: "secondary"
    property bool pulsing: false
    property bool dim: false
    implicitWidth: 10
    implicitHeight: 10
    radius: width / 2
    color: Theme.tone(tone)
    // Beside the first line of its text, however many lines that text wraps to.
    Layout.alignment: Qt.AlignTop
    Layout.topMargin: 5

    opacity: dim ? 0.45 : 1
    onPulsingChanged: if (!pulsing) opacity = Qt.binding(() => dim ? 0.45 : 1)

    SequentialAnimation on opacity {
        running: dot.pulsing
        loops: Animation.Infinite
        NumberAnimation { to: 0.25; duration: 900; easing.type: Easing.InOutQuad }
        NumberAnimation { to: 1; duration: 900; easing.type: Easing.InOutQuad }
    }
}
