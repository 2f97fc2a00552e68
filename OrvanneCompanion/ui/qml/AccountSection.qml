import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "."

// The e-mail account: the sign-in or create-account form, then the age and e-mail steps, then
// who is signed in. Nothing can be pressed while an account action runs.
ColumnLayout {
    id: section
    property bool signingUp: false
    spacing: Theme.spacing
    enabled: !companion.accountBusy

    ColumnLayout {
        objectName: "accountForm"
        Layout.fillWidth: true
        visible: panel.accountView === "form"
        spacing: Theme.spacing

        RowLayout {
            Layout.fillWidth: true
            spacing: 0
            ButtonGroup { id: mode }
            Button {
                objectName: "signInMode"
                Layout.fillWidth: true
                checkable: true
                checked: !section.signingUp
                ButtonGroup.group: mode
                text: panel.text("account.signIn")
                onClicked: section.signingUp = false
            }
            Button {
                objectName: "signUpMode"
                Layout.fillWidth: true
                checkable: true
                checked: section.signingUp
                ButtonGroup.group: mode
                text: panel.text("account.signUp")
                onClicked: section.signingUp = true
            }
        }
        TextField {
            id: email
            objectName: "emailField"
            Layout.fillWidth: true
            placeholderText: panel.text("account.email")
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
        }
        TextField {
            id: password
            objectName: "passwordField"
            Layout.fillWidth: true
            placeholderText: panel.text("account.password")
            echoMode: TextInput.Password
            // Signing in, signing up and signing out each change the account; the typed
            // password is not kept in the form beyond that.
            Connections {
                target: companion
                function onAccountChanged() { password.clear() }
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            visible: section.signingUp
            Line { text: panel.text("account.birthDate"); secondary: true }
            DateFields { id: signUpDate; Layout.fillWidth: true }
            Flow {
                Layout.fillWidth: true
                spacing: 4
                Label { text: panel.text("account.consent"); font.pixelSize: 12; color: Theme.secondaryText }
                LinkButton { text: panel.text("account.terms"); font.pixelSize: 12; onClicked: panel.openTerms() }
                Label { text: "\u00b7"; font.pixelSize: 12; color: Theme.secondaryText }
                LinkButton { text: panel.text("account.privacy"); font.pixelSize: 12; onClicked: panel.openPrivacy() }
            }
        }
        Button {
            objectName: "accountSubmit"
            text: section.signingUp ? panel.text("account.signUp") : panel.text("account.signIn")
            onClicked: section.signingUp
                ? companion.submitSignUp(email.text, password.text, signUpDate.year, signUpDate.month, signUpDate.day)
                : companion.submitSignIn(email.text, password.text)
        }
    }

    ColumnLayout {
        objectName: "ageStep"
        Layout.fillWidth: true
        visible: panel.accountView === "age"
        Line { text: panel.text("account.ageHint") }
        DateFields { id: ageDate; Layout.fillWidth: true }
        Button {
            text: panel.text("account.confirmAge")
            onClicked: companion.submitBirthDate(ageDate.year, ageDate.month, ageDate.day)
        }
    }

    ColumnLayout {
        objectName: "verifyStep"
        Layout.fillWidth: true
        visible: panel.accountView === "verify"
        Line { text: panel.text("account.verifyHint", companion.account) }
        RowLayout {
            spacing: Theme.spacing
            Button { text: panel.text("account.verified"); onClicked: companion.submitVerified() }
            Button { text: panel.text("account.resend"); onClicked: companion.submitResend() }
        }
    }

    ColumnLayout {
        objectName: "signedIn"
        Layout.fillWidth: true
        visible: panel.accountView === "signedIn"
        Line { text: panel.text("account.signedIn", companion.account) }
        Button { text: panel.text("account.signOut"); onClicked: companion.signOut() }
    }

    Line {
        objectName: "accountError"
        visible: companion.accountError !== ""
        text: companion.accountError
        color: Theme.error
    }
}
