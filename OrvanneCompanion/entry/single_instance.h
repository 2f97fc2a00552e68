#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace orvanne {

// One companion per user session. The first process listens on a local socket; a later one
// finds it there, asks it to show its panel and leaves.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);

    // "$XDG_RUNTIME_DIR/orvanne-companion.socket", or in the temporary folder with the user
    // id in the name when the session has no runtime folder.
    [[nodiscard]] static QString socketPath();

    // True when this process is now the one instance. False when another one answered (it
    // has been asked to show its panel) or the socket could not be made.
    [[nodiscard]] bool claim();

Q_SIGNALS:
    // Someone started the companion again.
    void showRequested();

private:
    bool askRunningInstance();

    QLocalServer m_server;
};

} // namespace orvanne
