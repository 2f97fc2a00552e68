import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "."

// How much she talks, how loud, and the topics she talks about.
ColumnLayout {
    spacing: Theme.spacing

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacing
        Label { text: panel.text("talkativeness.label") }
        ComboBox {
            objectName: "talkativenessPicker"
            Layout.fillWidth: true
            model: panel.talkativenessValues.map(value => panel.text("talkativeness." + value))
            currentIndex: panel.talkativenessValues.indexOf(companion.talkativeness)
            onActivated: index => companion.talkativeness = panel.talkativenessValues[index]
        }
    }
    Line {
        objectName: "talkativenessDetail"
        text: panel.text("talkativeness." + companion.talkativeness + ".detail")
        secondary: true
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacing
        Label { text: panel.text("volume") }
        Slider {
            objectName: "volumeSlider"
            Layout.fillWidth: true
            from: 0
            to: 100
            stepSize: 5
            value: companion.volume
            onMoved: companion.volume = value
        }
        Label {
            objectName: "volumeValue"
            text: companion.volume
            horizontalAlignment: Text.AlignRight
            Layout.preferredWidth: 28
        }
    }
    Label { text: panel.text("topics.header") }
    GridLayout {
        objectName: "topicChoices"
        Layout.fillWidth: true
        columns: 2
        columnSpacing: Theme.spacing
        rowSpacing: 0
        Repeater {
            model: panel.topics
            CheckBox {
                objectName: "topic_" + modelData
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                leftPadding: 0
                text: panel.text("topic." + modelData)
                checked: companion.mutedTopics.indexOf(modelData) < 0
                onToggled: companion.setTopicMuted(modelData, !checked)
            }
        }
    }
}
