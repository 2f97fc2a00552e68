import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "."

// This computer is not paired yet: why to pair, and the three steps to do it.
Card {
    id: card
    objectName: "setupCard"
    property bool pairing: panel.machineState === "pairing"

    Heading { text: panel.text("setup.title") }
    Line { text: panel.text("setup.why"); secondary: true }

    StepRow {
        objectName: "chromeStep"
        number: 1
        done: panel.chromeInstalled
        Line { text: panel.text("step.chrome") }
        Line { visible: panel.chromeInstalled; text: panel.text("step.chromeReady"); secondary: true }
        LinkButton {
            visible: !panel.chromeInstalled
            text: panel.text("machine.getChrome")
            onClicked: panel.openChromeDownload()
        }
    }
    StepRow {
        number: 2
        Line { text: panel.text("step.code") }
    }
    StepRow {
        number: 3
        Line { text: panel.text("step.enter") }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacing
            TextField {
                id: codeField
                objectName: "machineCodeField"
                Layout.fillWidth: true
                placeholderText: panel.text("machine.codePlaceholder")
                enabled: !card.pairing
                onAccepted: panel.pair(text)
            }
            Button {
                objectName: "pairButton"
                visible: !card.pairing
                text: panel.text("machine.pair")
                onClicked: panel.pair(codeField.text)
            }
            Label {
                objectName: "pairingLine"
                visible: card.pairing
                text: panel.text("machine.connecting")
                color: Theme.secondaryText
            }
        }
    }

    Line {
        objectName: "pairError"
        visible: machine.pairError !== ""
        text: machine.pairError
        color: Theme.error
    }
    Line { text: panel.text("privacy.note"); secondary: true }

    // A code that worked is no use any more.
    Connections {
        target: panel
        function onMachineChanged() {
            if (panel.showsStatus)
                codeField.clear()
        }
    }
}
