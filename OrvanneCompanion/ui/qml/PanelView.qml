import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "."

// The companion's panel, top to bottom: header, this computer's browser agent, the game
// companion, footer. It holds only what is being typed; everything else is the models'.
Pane {
    id: root
    objectName: "panel"
    implicitWidth: 392
    implicitHeight: column.implicitHeight + 2 * Theme.margin
    padding: 0
    // The controls take the desktop's light or dark palette from here (a window's own
    // default palette is the style's, which knows nothing of the desktop's choice).
    SystemPalette { id: system }
    SystemPalette { id: disabled; colorGroup: SystemPalette.Disabled }
    palette.window: system.window
    palette.windowText: system.windowText
    palette.base: system.base
    palette.alternateBase: system.alternateBase
    palette.text: system.text
    palette.button: system.button
    palette.buttonText: system.buttonText
    palette.light: system.light
    palette.midlight: system.midlight
    palette.mid: system.mid
    palette.dark: system.dark
    palette.shadow: system.shadow
    palette.highlight: system.highlight
    palette.highlightedText: system.highlightedText
    palette.placeholderText: system.placeholderText
    palette.toolTipBase: system.toolTipBase
    palette.toolTipText: system.toolTipText
    palette.disabled.text: disabled.text
    palette.disabled.windowText: disabled.windowText
    palette.disabled.buttonText: disabled.buttonText
    background: Rectangle { color: system.window }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Theme.margin
        spacing: 12

        RowLayout {
            objectName: "header"
            Layout.fillWidth: true
            Layout.bottomMargin: 2
            spacing: 12
            Image {
                Layout.alignment: Qt.AlignTop
                source: "qrc:/orvanne/ui/icons/orvanne-companion.svg"
                sourceSize: Qt.size(44, 44)
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label { text: panel.text("title"); font.pixelSize: 20; font.bold: true }
                Line { text: panel.text("tagline"); secondary: true }
            }
        }

        // Until the keyring is unlocked the link, the account and the pairing cannot be read;
        // nothing asks for the password on its own, so the panel offers the one way to.
        RowLayout {
            objectName: "keyringLocked"
            visible: companion.keyringLocked
            Layout.fillWidth: true
            spacing: Theme.spacing
            StatusDot { tone: "orange" }
            Line { objectName: "keyringLockedLine"; text: panel.text("keyring.locked") }
            LinkButton {
                objectName: "unlockKeyringButton"
                Layout.alignment: Qt.AlignTop
                text: panel.text("keyring.unlock")
                onClicked: companion.unlockKeyring()
            }
        }

        StatusCard {
            visible: panel.showsStatus
            onUnpairAsked: root.confirmUnpair = true
        }
        SetupCard { visible: panel.showsSetup }
        HowToCard { visible: panel.showsHowTo }
        GameCard { visible: panel.gameVisible }

        Item {
            objectName: "footer"
            Layout.fillWidth: true
            implicitHeight: footerColumn.implicitHeight
            // Alt-click on the footer shows the game card without a link.
            MouseArea {
                anchors.fill: parent
                onClicked: mouse => panel.footerTapped(mouse.modifiers)
            }
            ColumnLayout {
                id: footerColumn
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 4
                // The visible way to the game card: many window managers take Alt-click
                // for moving windows, so the Alt-click above is only a shortcut. A line of its
                // own, so the row below keeps room for its three items in every language.
                LinkButton {
                    objectName: "showGameButton"
                    visible: !panel.gameVisible
                    text: panel.text("game.show")
                    font.pixelSize: 12
                    onClicked: panel.showGame = true
                }
                RowLayout {
                    id: footerRow
                    Layout.fillWidth: true
                    CheckBox {
                        objectName: "startAtLogin"
                        text: panel.text("startAtLogin")
                        checked: companion.startAtLogin
                        onToggled: companion.startAtLogin = checked
                    }
                    Label {
                        objectName: "version"
                        Layout.fillWidth: true
                        text: panel.text("version", panel.version)
                        color: Theme.secondaryText
                        font.pixelSize: 12
                    }
                    Button {
                        objectName: "quitButton"
                        text: panel.text("quit")
                        onClicked: panel.quit()
                    }
                }
            }
        }
    }

    // The question before disconnecting exists only while it is being asked.
    property bool confirmUnpair: false
    Loader {
        active: root.confirmUnpair
        sourceComponent: Dialog {
            id: unpairDialog
            objectName: "unpairDialog"
            parent: Overlay.overlay
            anchors.centerIn: parent
            width: Math.max(200, Math.min(parent.width - 2 * Theme.margin, 340))
            modal: true
            visible: true
            palette: root.palette
            title: panel.text("machine.unpairTitle")
            onClosed: root.confirmUnpair = false
            Label {
                width: unpairDialog.availableWidth
                text: panel.text("machine.unpairBody")
                wrapMode: Text.Wrap
            }
            footer: DialogButtonBox {
                Button {
                    objectName: "unpairConfirm"
                    text: panel.text("machine.unpairConfirm")
                    DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                    palette.buttonText: Theme.error
                    onClicked: { unpairDialog.close(); machine.unpair() }
                }
                Button {
                    objectName: "unpairCancel"
                    text: panel.text("cancel")
                    DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                }
            }
        }
    }
}
