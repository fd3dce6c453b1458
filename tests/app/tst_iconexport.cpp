// The desktop's icon files as built: each size a whole-number enlargement of the
// window's 32 x 32 icon, every picture pixel a square block of one colour.
#include "ui/Glyphs.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The icon tests compare decoded pixels, never the bytes of the PNG file, so another compression
// or pixel layout in it does not matter.
class TestIconExport : public QObject
{
    Q_OBJECT

private slots:
    void everySizeIsABlockEnlargement_data()
    {
        QTest::addColumn<int>("size");
        for (int size : {32, 64, 128, 256})
            QTest::addRow("%dx%d", size, size) << size;
    }
    void everySizeIsABlockEnlargement()
    {
        QFETCH(int, size);
        const QString path =
            QStringLiteral(DORVALE_ICONS "/%1x%1/org.dorvale.ScriptEditor.png").arg(size);
        // A file that does not load leaves a null image, which stays null when converted, so the
        // next check reports the path. Both images go to the same format so that their pixel
        // values compare directly.
        const QImage exported = QImage(path).convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(!exported.isNull(), qPrintable(path));
        QCOMPARE(exported.size(), QSize(size, size));
        const QImage icon = MainIcon().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(icon.size(), QSize(32, 32));
        // Integer division maps a block back to its source pixel: at size 128 the factor is 4, so
        // x 0 to 3 read icon column 0 and x 127 reads column 31.
        const int factor = size / 32;
        int opaque = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QRgb want = icon.pixel(x / factor, y / factor);
                const QRgb got = exported.pixel(x, y);
                // A fully transparent pixel has no colour to keep.
                if (qAlpha(want) == 0 && qAlpha(got) == 0)
                    continue;
                ++opaque;
                if (got != want)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3, the icon's %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(got, 8, 16, QLatin1Char('0'))
                                         .arg(want, 8, 16, QLatin1Char('0'))));
            }
        }
        // Two wholly transparent images would skip every comparison above and pass; this asks for
        // at least one pixel that was compared.
        QVERIFY(opaque > 0);
    }

    void sizeThatIsNoWholeMultipleIsRefused()
    {
        QTemporaryDir dir;
        QProcess exporter;
        // 48 is one and a half times 32, so no square block of whole pixels would fit.
        exporter.start(QStringLiteral(DORVALE_ICON_EXPORT), {dir.filePath("icon.png"), "48"});
        QVERIFY(exporter.waitForFinished(30000));
        QCOMPARE(exporter.exitCode(), 1);
        QVERIFY(!QFile::exists(dir.filePath("icon.png")));
    }
};

QTEST_GUILESS_MAIN(TestIconExport)
#include "tst_iconexport.moc"
