import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "."

// The World of Warcraft companion: game status, the add-on, linking, talking, muting, how
// much she talks, and what she said.
Card {
    objectName: "gameCard"

    RowLayout {
        Layout.fillWidth: true
        Heading { text: panel.text("game.header") }
        LinkButton {
            objectName: "hideGame"
            Layout.alignment: Qt.AlignTop
            text: panel.text("game.hide")
            onClicked: panel.showGame = false
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacing
        StatusDot { objectName: "gameDot"; tone: panel.gameTone }
        Line { objectName: "gameStatus"; text: panel.gameText }
    }
    Line {
        objectName: "captureSource"
        visible: panel.captureText !== ""
        text: panel.captureText
        secondary: true
    }
    Button {
        objectName: "shareScreenButton"
        visible: panel.offerScreenShare
        text: panel.text("game.shareScreen")
        onClicked: companion.shareScreen()
    }
    Line {
        objectName: "screenShareError"
        visible: panel.screenShareErrorText !== ""
        text: panel.screenShareErrorText
        color: Theme.orange
    }
    Button {
        objectName: "openSettingsButton"
        visible: panel.offerCaptureSettings
        text: panel.text("game.openSettings")
        onClicked: panel.openSystemSettings()
    }

    Separator {}
    Heading { text: panel.text("addon.header"); font.pixelSize: 13 }
    Line {
        objectName: "addonNotFound"
        visible: companion.flavors.length === 0
        text: panel.text("addon.notFound")
        secondary: true
    }
    // A positioner, not a layout, holds the lines: the list is replaced after every install,
    // and a layout that loses items under it mid-pass does not survive that.
    Column {
        Layout.fillWidth: true
        spacing: 4
        Repeater {
            objectName: "flavorLines"
            model: companion.flavors
            RowLayout {
                width: parent.width
                Label { text: modelData.displayName; textFormat: Text.PlainText; Layout.fillWidth: true }
                Label {
                    objectName: "flavorStatus"
                    text: panel.flavorStatus(modelData)
                    color: modelData.current ? Theme.green : Theme.secondaryText
                }
            }
        }
    }
    Flow {
        Layout.fillWidth: true
        spacing: Theme.spacing
        Button {
            objectName: "installAddonButton"
            visible: panel.offerInstall
            text: panel.text("addon.install")
            onClicked: companion.installAddon()
        }
        // For a game outside the folders searched, or more than one installation.
        Button {
            objectName: "chooseFolderButton"
            text: panel.text("addon.chooseFolder")
            onClicked: panel.chooseGameFolder()
        }
    }
    Line {
        objectName: "addonMessage"
        visible: companion.addonMessage !== ""
        text: companion.addonMessage
        secondary: true
    }

    Separator {}
    LinkSection { Layout.fillWidth: true }

    Separator {}
    TalkSection { Layout.fillWidth: true }

    Separator {}
    Switch {
        objectName: "muteSwitch"
        Layout.fillWidth: true
        leftPadding: 0
        text: panel.text("mute")
        checked: companion.muted
        onToggled: companion.muted = checked
    }
    TalkChoices { Layout.fillWidth: true }
    SaidList { Layout.fillWidth: true }
    Line {
        objectName: "notice"
        visible: companion.notice !== ""
        text: companion.notice
        color: Theme.orange
    }
}
