/*
 * Checks the arithmetic that carries a layout designed at text height 20 to another measured
 * height, and font heights to another screen density. Rectangles are scaled by their edges: left,
 * top, right and bottom are each rounded, and width and height are what lies between them.
 * Neighbours that share an edge in the design therefore share it after scaling. Font heights are
 * negative, as Windows writes a character height, and keep their sign.
 */
#include "components/LayoutScaling.h"

#include <QTest>

class TestLayoutScaling : public QObject
{
    Q_OBJECT

private slots:
    void scaleRect_data()
    {
        QTest::addColumn<QRect>("design");
        QTest::addColumn<int>("measured");
        QTest::addColumn<QRect>("scaled");
        QTest::newRow("unchanged at 20") << QRect(0, 56, 305, 293) << 20 << QRect(0, 56, 305, 293);
        // Top 56 becomes 44.8, so 45, and bottom 349 becomes 279.2, so 279; the height is their
        // difference, 234.
        QTest::newRow("memo at 16") << QRect(0, 56, 305, 293) << 16 << QRect(0, 45, 244, 234);
        // Left 304 gives 243.2 and right 561 gives 448.8, so the width is 449 - 243 = 206, where
        // scaling 257 by itself also gives 205.6.
        QTest::newRow("panel at 16") << QRect(304, 0, 257, 57) << 16 << QRect(243, 0, 206, 46);
        QTest::newRow("button at 16") << QRect(8, 8, 121, 41) << 16 << QRect(6, 6, 97, 33);
        QTest::newRow("client at 16") << QRect(0, 0, 564, 349) << 16 << QRect(0, 0, 451, 279);
        QTest::newRow("larger at 25") << QRect(312, 56, 249, 289) << 25 << QRect(390, 70, 311, 361);
    }
    void scaleRect()
    {
        QFETCH(QRect, design);
        QFETCH(int, measured);
        QFETCH(QRect, scaled);
        QCOMPARE(LayoutScaling::scaleRect(design, measured, 20), scaled);
    }

    void edgesThatMeetStillMeet_data()
    {
        // The second rectangle begins where the first ends, across or down.
        QTest::addColumn<QRect>("first");
        QTest::addColumn<QRect>("second");
        QTest::addColumn<int>("num");
        QTest::addColumn<int>("den");
        // Position and size both round up: scaling sizes would end the first at 4.
        QTest::newRow("x 1, width 1 at 3:2") << QRect(1, 1, 1, 1) << QRect(2, 1, 1, 1) << 3 << 2;
        QTest::newRow("y 1, height 1 at 3:2") << QRect(1, 1, 1, 1) << QRect(1, 2, 1, 1) << 3 << 2;
        // Memo1 reaches the bottom of the client area at every text height.
        for (int measured = 10; measured <= 40; ++measured) {
            // At 10 the shared edge falls on 174.5, so the rectangles meet only if both round it
            // the same way.
            QTest::addRow("Memo1 and the window's bottom at %d/20", measured)
                << QRect(0, 56, 305, 293) << QRect(0, 349, 564, 1) << measured << 20;
        }
    }
    void edgesThatMeetStillMeet()
    {
        QFETCH(QRect, first);
        QFETCH(QRect, second);
        QFETCH(int, num);
        QFETCH(int, den);
        const QRect a = LayoutScaling::scaleRect(first, num, den);
        const QRect b = LayoutScaling::scaleRect(second, num, den);
        // QRect::right() is the last column inside, hence the + 1. Rows that do not meet across
        // are taken to meet down.
        if (first.right() + 1 == second.left())
            QCOMPARE(a.right() + 1, b.left());
        else
            QCOMPARE(a.bottom() + 1, b.top());
    }

    void fonts_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("windowHeight");
        QTest::newRow("design density") << 120 << -17;
        // 17 * 96 / 120 is 13.6, so 14; at 144 it is 20.4, so 20.
        QTest::newRow("96 dpi") << 96 << -14;
        QTest::newRow("144 dpi") << 144 << -20;
    }
    void fonts()
    {
        QFETCH(int, dpi);
        QFETCH(int, windowHeight);
        QCOMPARE(LayoutScaling::fontHeightForScreen(-17, dpi), windowHeight);
    }

    void ownFontThroughPoints()
    {
        // 17 px at 96 dpi is 13 pt; 13 * 16 / 20 is 10 pt, which is 13 px.
        QCOMPARE(LayoutScaling::scaleOwnFontHeight(-17, 96, 16, 20), -13);
        // 10.2 pt rounds to 10 pt, which is 16.7 px at 120 dpi and so 17 again: an unchanged text
        // height keeps the font.
        QCOMPARE(LayoutScaling::scaleOwnFontHeight(-17, 120, 20, 20), -17);
    }
};

QTEST_GUILESS_MAIN(TestLayoutScaling)
#include "tst_layoutscaling.moc"
