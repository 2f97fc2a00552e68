// Starting inputs for the decoder's fuzz targets: small frames that hold a real grid, so the
// fuzzer begins inside the deep paths instead of searching for them.
//   seeds_decoding CORPUS_ROOT

#include "tests/fuzz/frame_input.h"
#include "tools/painter/painter.h"

#include <QDir>
#include <QFile>

using namespace glimmerlink;

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const QDir root(QFile::decodeName(argv[1]));
    root.mkpath("fuzz_pxcf");
    root.mkpath("fuzz_frame");

    Fields f;
    f.session = 1, f.flags = 0b1001, f.hp = 65535, f.level = 60, f.money = 99, f.eventType = 4;
    f.eventSeq = 2, f.eventSmall = 4, f.zone = "Zone/One", f.targetName = "Hogger";
    Fields later = f;
    later.eventSeq = 5, later.targetHp = 65535, later.eventText = "Loot";

    // Pitch 1.5 at a whole-pixel origin: the smallest grid that decodes.
    const painter::Style style{.originX = 3, .originY = 3, .pitch = 1.5};
    std::vector<painter::Image> images;
    for (const Fields& fields : {f, later}) {
        images.push_back(painter::Image::blank(104, 24, painter::Background::flat));
        painter::paint(images.back(), painter::encode(fields), {0.5, 0.75}, style);
    }
    // fuzz_pxcf reads its first byte as the size of each read: all at once, and in pieces.
    const QByteArray recording = painter::pxcfRecord(images[0].frame()) + painter::pxcfRecord(images[1].frame());
    for (const char step : {'\0', '\x07'}) {
        QFile seed(root.filePath(QStringLiteral("fuzz_pxcf/painted-%1.pxcf").arg(int(step))));
        if (!seed.open(QIODevice::WriteOnly) || seed.write(step + recording) != recording.size() + 1)
            return 1;
    }

    const painter::Image& image = images[0];
    QByteArray frameInput;
    for (int byte : {int(image.width & 0xFF), int(image.width >> 8), int(image.height & 0xFF), int(image.height >> 8), 0,
                     3, 12, 3, 12})  // the lock the painter's geometry gives, roughly
        frameInput.append(char(byte));
    frameInput.append(reinterpret_cast<const char*>(image.pixels.data()), qsizetype(image.pixels.size()));
    QFile out(root.filePath("fuzz_frame/painted.frame"));
    return out.open(QIODevice::WriteOnly) && out.write(frameInput) == frameInput.size() ? 0 : 1;
}
