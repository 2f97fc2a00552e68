import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "."

// Linking this computer to an Orvanne account, so she speaks in her own voice: by scanning
// a code with the phone, by the e-mail account, or by typing a link code.
ColumnLayout {
    spacing: Theme.spacing

    ColumnLayout {
        objectName: "linkedBlock"
        Layout.fillWidth: true
        visible: companion.linked
        Line { text: panel.text("link.linked") }
        Button {
            objectName: "unlinkButton"
            text: panel.text("link.unlink")
            onClicked: companion.unlink()
        }
    }

    ColumnLayout {
        id: unlinked
        objectName: "unlinkedBlock"
        Layout.fillWidth: true
        visible: !companion.linked
        spacing: Theme.spacing

        // The scan block asks for a code of its own as soon as it is shown.
        function askForCode() {
            if (visible && companion.scanCode === "" && !companion.scanExpired)
                panel.startScanLink()
        }
        onVisibleChanged: visible ? askForCode() : panel.stopScanLink()
        Component.onCompleted: askForCode()

        Line { text: panel.text("qr.title") }
        Image {
            objectName: "qrImage"
            Layout.alignment: Qt.AlignHCenter
            visible: panel.qrSource !== "" && !companion.scanExpired
            source: panel.qrSource
            // Shown at the size it is drawn, eight pixels to a module: crisp for any camera.
            fillMode: Image.PreserveAspectFit
            smooth: false
            cache: false
        }
        ColumnLayout {
            objectName: "scanExpired"
            Layout.fillWidth: true
            visible: companion.scanExpired
            Line { text: panel.text("qr.expired"); color: Theme.orange }
            Button {
                text: panel.text("qr.refresh")
                onClicked: panel.startScanLink()
            }
        }
        Line { text: panel.text("qr.hint"); secondary: true }

        // Only a build or session with the identity provider's key can sign in by e-mail.
        Line {
            objectName: "orEmail"
            visible: companion.emailAccounts
            text: panel.text("account.orEmail")
            Layout.topMargin: 6
        }
        AccountSection {
            objectName: "accountSection"
            visible: companion.emailAccounts
            Layout.fillWidth: true
        }

        Line { text: panel.text("account.orCode"); Layout.topMargin: 6 }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacing
            TextField {
                id: codeField
                objectName: "linkCodeField"
                Layout.fillWidth: true
                placeholderText: panel.text("link.placeholder")
                enabled: !panel.linking
                onAccepted: panel.link(text)
            }
            Button {
                objectName: "linkButton"
                text: panel.text("link.button")
                enabled: !panel.linking
                onClicked: panel.link(codeField.text)
            }
        }
        Line { text: panel.text("link.hint"); secondary: true }
        Line {
            objectName: "linkError"
            visible: companion.linkError !== ""
            text: companion.linkError
            color: Theme.error
        }
    }
}
