import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "."

// Push-to-talk: which key, and a button that works like it.
ColumnLayout {
    spacing: Theme.spacing

    Heading { text: panel.text("talk.header"); font.pixelSize: 13 }
    // Without speech recognition for the interface language nothing here could work: one
    // plain line instead of a key and a button that would do nothing.
    Line {
        objectName: "talkUnavailable"
        visible: !companion.talkAvailable
        text: panel.text("talk.noLanguage")
        secondary: true
    }
    RowLayout {
        objectName: "talkKeyRow"
        visible: companion.talkAvailable
        Layout.fillWidth: true
        spacing: Theme.spacing
        Label { text: panel.text("talk.hold") }
        ComboBox {
            objectName: "talkKeyPicker"
            Layout.fillWidth: true
            model: panel.talkKeys.map(key => panel.text("key." + key))
            currentIndex: panel.talkKeys.indexOf(companion.talkKey)
            onActivated: index => companion.talkKey = panel.talkKeys[index]
        }
    }
    ColumnLayout {
        objectName: "needsAccess"
        Layout.fillWidth: true
        visible: companion.talkAvailable && !companion.keyAccess
        Line { text: panel.text("talk.needsAccess"); color: Theme.orange }
        Button { text: panel.text("game.openSettings"); onClicked: panel.askForAccess() }
    }
    Button {
        objectName: "talkButton"
        visible: companion.talkAvailable
        text: panel.text("talk.button")
        onPressed: companion.startTalking()
        onReleased: companion.stopTalking()
        onCanceled: companion.stopTalking()
    }
    Line {
        objectName: "talkLine"
        visible: panel.talkLine !== ""
        text: panel.talkLine
        secondary: true
    }
}
