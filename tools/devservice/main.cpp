// orvanne-devservice [--port N]: the stand-in Orvanne service on loopback, for trying the
// linked voice path without the real service. Prints its base URL and a link code to type.
#include "tools/devservice/dev_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A stand-in Orvanne service on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on (default: any free one)."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    parser.addOption(port);
    parser.process(app);

    bool ok = false;
    const uint wanted = parser.value(port).toUInt(&ok);
    if (!ok || wanted > 65535) {
        std::fprintf(stderr, "orvanne-devservice: --port needs a number from 0 to 65535\n");
        return 2;
    }
    orvanne::devservice::DevService service;
    service.enableControl();
    if (!service.listenLoopback(quint16(wanted))) {
        std::fprintf(stderr, "orvanne-devservice: cannot listen on 127.0.0.1:%u\n", wanted);
        return 1;
    }
    std::printf("%s\n", qPrintable(service.base().toString()));
    std::printf("link code: %s\n", qPrintable(service.issueLinkCode()));
    std::printf("pairing code: %s\n", qPrintable(service.issuePairingCode()));
    std::fflush(stdout);
    return app.exec();
}
