import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A date of birth as day, month and year; 0 stands for a part not chosen yet.
RowLayout {
    id: fields
    readonly property int day: dayBox.currentIndex
    readonly property int month: monthBox.currentIndex
    readonly property int year: yearBox.currentIndex > 0 ? yearBox.thisYear - yearBox.currentIndex + 1 : 0
    spacing: 6

    ComboBox {
        id: dayBox
        objectName: "birthDay"
        Layout.preferredWidth: 64
        model: ["\u2013"].concat(Array.from({length: 31}, (_, i) => String(i + 1)))
    }
    ComboBox {
        id: monthBox
        objectName: "birthMonth"
        Layout.fillWidth: true
        model: ["\u2013"].concat(Array.from({length: 12},
            (_, i) => new Date(2000, i, 1).toLocaleDateString(Qt.locale(panel.lang), "MMMM")))
    }
    ComboBox {
        id: yearBox
        objectName: "birthYear"
        readonly property int thisYear: new Date().getFullYear()
        Layout.preferredWidth: 84
        model: ["\u2013"].concat(Array.from({length: 110}, (_, i) => String(thisYear - i)))
    }
}
