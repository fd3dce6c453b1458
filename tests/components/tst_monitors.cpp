/*
 * Checks where a window of a given outer size is placed on a monitor. The rows expect it centred
 * on the whole monitor, then moved so that its top left corner stays inside the work area.
 * Coordinates are those of the whole desktop, so a monitor's own offset is part of the result.
 */
#include "components/Monitors.h"

#include <QTest>

class TestMonitors : public QObject
{
    Q_OBJECT

private slots:
    void place_data()
    {
        QTest::addColumn<QRect>("monitor");
        QTest::addColumn<QRect>("workArea");
        QTest::addColumn<QSize>("outer");
        QTest::addColumn<QPoint>("placed");
        const QRect right(1366, 0, 1834, 1080);
        QTest::newRow("centred on a monitor to the right")
            << right << right << QSize(452, 300) << QPoint(1366 + 691, 390);
        // Half the space left over is (1600 - 904) / 2 = 348 across and (1200 - 592) / 2 = 304
        // down.
        QTest::newRow("centred on a lower monitor")
            << QRect(1280, 500, 1600, 1200) << QRect(1280, 500, 1600, 1200) << QSize(904, 592)
            << QPoint(1280 + 348, 500 + 304);
        // A panel along the top: the title bar stays below it.
        QTest::newRow("taller than the work area")
            << QRect(0, 0, 1366, 768) << QRect(0, 32, 1366, 736) << QSize(904, 760)
            << QPoint(231, 32);
        // Centring would start at 1600 - 52, left of the monitor; the corner is held at its edge
        // instead.
        QTest::newRow("wider and taller: top and left edges on it")
            << QRect(1600, 200, 800, 500) << QRect(1600, 200, 800, 500) << QSize(904, 591)
            << QPoint(1600, 200);
        // Centred on the monitor, yet off the panel at its bottom.
        QTest::newRow("centred over a bottom panel")
            << QRect(0, 0, 1000, 600) << QRect(0, 0, 1000, 500) << QSize(400, 560)
            << QPoint(300, 0);
        // With an empty work area the monitor's own edges hold the corner: centring alone would
        // give negative coordinates.
        QTest::newRow("no work area known")
            << QRect(0, 0, 400, 200) << QRect() << QSize(453, 300) << QPoint(0, 0);
    }
    void place()
    {
        QFETCH(QRect, monitor);
        QFETCH(QRect, workArea);
        QFETCH(QSize, outer);
        QFETCH(QPoint, placed);
        QCOMPARE(Monitors::place(monitor, workArea, outer, 2), placed);
    }
};

QTEST_GUILESS_MAIN(TestMonitors)
#include "tst_monitors.moc"
