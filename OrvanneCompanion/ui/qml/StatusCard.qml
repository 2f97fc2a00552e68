import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "."

// This computer is paired: what the agent is doing, and the controls over it.
Card {
    id: card
    objectName: "statusCard"
    signal unpairAsked()
    property bool paused: panel.machineState === "paused"

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacing
        StatusDot {
            objectName: "statusDot"
            tone: panel.statusTone
            pulsing: panel.statusPulsing
        }
        Heading { objectName: "statusTitle"; text: panel.statusTitle }
    }
    Line { objectName: "statusDetail"; text: panel.statusDetail; secondary: true }
    LinkButton {
        visible: panel.machineState === "chromeMissing"
        text: panel.text("machine.getChrome")
        onClicked: panel.openChromeDownload()
    }

    // A computer removed in the app has nothing left to control: a new code is the way on.
    Flow {
        objectName: "statusButtons"
        visible: panel.machineState !== "revoked"
        Layout.fillWidth: true
        Layout.topMargin: 2
        spacing: Theme.spacing
        Button {
            objectName: "openBrowserButton"
            text: panel.text("machine.openBrowser")
            onClicked: panel.openBrowser()
        }
        Button {
            objectName: "signInButton"
            text: panel.text("machine.signIn")
            onClicked: machine.signIn()
        }
        Button {
            objectName: "pauseButton"
            text: card.paused ? panel.text("machine.resume") : panel.text("machine.pause")
            onClicked: card.paused ? machine.start() : machine.pause()
        }
        Button {
            objectName: "unpairButton"
            text: panel.text("machine.unpair")
            onClicked: card.unpairAsked()
        }
    }
}
