// For tst_fontconfigwarmup: one start, with the warm-up ("warm") or without it
// ("cold"), printing the font Qt picks, its measures and a hash of its glyphs.
//   fontconfig_child warm|cold
#include "app/FontconfigWarmup.h"

#include <QCryptographicHash>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    const bool warm = argc > 1 && qstrcmp(argv[1], "warm") == 0;
    auto warmup = warm ? std::make_unique<FontconfigWarmup>() : nullptr;
    QGuiApplication app(argc, argv);
    if (warmup)
        warmup->join();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(17);
    const QString text = QStringLiteral("; Created using DV-Script Editor 1.0 \u00c4g");
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text) + 8, metrics.height() + 8, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(4, 4 + metrics.ascent(), text);
    painter.end();
    const QByteArray pixels(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
    std::printf("%s %d %d %d %s\n", qPrintable(QFontInfo(font).family()), metrics.height(),
                metrics.horizontalAdvance(text), image.width(),
                QCryptographicHash::hash(pixels, QCryptographicHash::Sha1).toHex().constData());
    return 0;
}
