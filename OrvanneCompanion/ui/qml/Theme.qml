pragma Singleton
import QtQuick

// The panel's colours beyond the desktop palette: the status tones, and text weights that
// stay readable on both the light and the dark background.
QtObject {
    readonly property bool dark: panel.dark
    readonly property color green: dark ? "#32d74b" : "#248a3d"
    readonly property color blue: dark ? "#409cff" : "#0064d2"
    readonly property color orange: dark ? "#ff9f0a" : "#c93400"
    readonly property color error: dark ? "#ff6961" : "#c4291c"
    readonly property color secondaryText: dark ? "#a8a8ad" : "#5d5d63"
    readonly property color link: blue
    readonly property int margin: 16
    readonly property int cardPadding: 14
    readonly property int spacing: 8

    function tone(name) {
        switch (name) {
        case "green": return green
        case "blue": return blue
        case "orange": return orange
        default: return secondaryText
        }
    }
}
