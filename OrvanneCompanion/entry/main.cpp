// The process entry point: a command-line mode when the arguments ask for one, else the
// application.

#include "GlimmerlinkKit/decoding/decode_file.h"
#include "OrvanneCompanion/voice/play_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstring>
#include <optional>

namespace orvanne {

namespace {

// A command-line mode: its switch, and what runs it with the argument after the switch. The
// result is the process's exit code.
struct Mode {
    const char* flag;
    int (*run)(int argc, char** argv, const QString& value);
};

int decode(int, char**, const QString& path)
{
    return glimmerlink::DecodeFile::run(path);
}

// Playing runs on an event loop: the pauses between chunks and the end of playback come
// through it. No application object beyond that.
int play(int argc, char** argv, const QString& path)
{
    QCoreApplication app(argc, argv);
    return QCoro::waitFor(PlayFile::run(path));
}

// Checked in this order; each mode owns its whole process run.
constexpr Mode modes[] = {
    {"--decode", decode},
    {"--play", play},
};

// The argument after the first one equal to `flag`; absent when the flag is missing or last.
std::optional<QString> valueOf(int argc, char** argv, const char* flag)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0)
            return i + 1 < argc ? std::optional(QFile::decodeName(argv[i + 1])) : std::nullopt;
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    for (const Mode& mode : modes)
        if (const auto value = valueOf(argc, argv, mode.flag))
            return mode.run(argc, argv, *value);
    std::fputs("usage: orvanne-companion --decode FILE | --play FILE\n", stderr);
    return 2;
}

} // namespace orvanne

int main(int argc, char** argv)
{
    return orvanne::main(argc, argv);
}
