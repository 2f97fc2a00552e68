// glimmerlink-replay FILE [--lang en|zh] [--interval-ms 100] [--quiet-s 480]
// Hear in words what the companion would say over a recording of the add-on, offline.

#include "tools/replay/replay.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("glimmerlink-replay"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Replays a PXCF recording of the add-on's grid on a simulated clock and prints one JSON "
        "line per remark the companion would make, with its built-in line."));
    const QCommandLineOption help = parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The PXCF recording."));
    const QCommandLineOption lang(QStringLiteral("lang"), QStringLiteral("Language of the lines: en or zh."),
                                  QStringLiteral("en|zh"), QStringLiteral("en"));
    const QCommandLineOption interval(QStringLiteral("interval-ms"),
                                      QStringLiteral("Simulated milliseconds between two frames."),
                                      QStringLiteral("ms"), QStringLiteral("100"));
    const QCommandLineOption quiet(QStringLiteral("quiet-s"),
                                   QStringLiteral("Seconds of silence before an idle remark."),
                                   QStringLiteral("seconds"), QStringLiteral("480"));
    parser.addOptions({lang, interval, quiet});

    // Usage errors exit with 2, so a script can tell them from an unreadable recording (1).
    const auto fail = [](const QString& message) {
        std::fprintf(stderr, "glimmerlink-replay: %s\n", qPrintable(message));
        return 2;
    };
    if (!parser.parse(app.arguments()))
        return fail(parser.errorText());
    if (parser.isSet(help))
        parser.showHelp(0);
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        return fail(QStringLiteral("expected exactly one FILE (see --help)"));

    glimmerlink::Replay::Options options;
    const QString language = parser.value(lang);
    if (language != QStringLiteral("en") && language != QStringLiteral("zh"))
        return fail(QStringLiteral("--lang must be en or zh, not \"%1\"").arg(language));
    options.chinese = language == QStringLiteral("zh");

    bool ok = false;
    options.intervalMs = parser.value(interval).toLongLong(&ok);
    if (!ok || options.intervalMs <= 0)
        return fail(QStringLiteral("--interval-ms must be a whole number above 0"));
    options.quietSeconds = parser.value(quiet).toDouble(&ok);
    if (!ok || !(options.quietSeconds >= 0))
        return fail(QStringLiteral("--quiet-s must be a number of seconds, 0 or more"));

    return glimmerlink::Replay::run(files.first(), options);
}
