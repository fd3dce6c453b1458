#include "tests/support/DesignLayouts.h"
#include "tests/support/XServer.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTest>

// The editor as a user starts it on an X desktop: Qt's defaults, nothing in the
// environment, the density only in Xft.dpi. The pixels are read back from the server.
namespace {

const QByteArray kCaption = "Dorvale - Script Editor v1.0";

QRect scaled(const QRect &rect, int ratio)
{
    return QRect(rect.topLeft() * ratio, rect.size() * ratio);
}

// Where a glyph stands in a button; searched, since the caption's width places it.
QList<QPoint> glyphPlaces(const QImage &image, const QRect &button, const char *const *rows,
                          int ratio)
{
    QList<QPoint> found;
    const auto anything = [&image](QPoint p) { return image.pixel(p); };
    for (int y = button.top(); y + 16 * ratio <= button.bottom(); ++y) {
        for (int x = button.left(); x + 16 * ratio <= button.right(); ++x) {
            if (glyphMismatch(image, QPoint(x, y), rows, ratio, anything).isEmpty())
                found.append(QPoint(x, y));
        }
    }
    return found;
}

// The bounding box of the pixels that `ink` picks in `area`.
template <typename Ink> QRect inkBox(const QImage &image, const QRect &area, Ink ink)
{
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (ink(image.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// The ink of a text drawn in the editor's font at this size, in a picture of its own.
template <typename Ink>
QRect referenceInk(int pixelSize, const QString &text, QRgb background, QRgb colour, Ink ink)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text) + 20, metrics.height() + 20, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(QColor(colour));
    painter.drawText(10, 10 + metrics.ascent(), text);
    painter.end();
    return inkBox(image, image.rect(), ink);
}

// The editor on its own server at this Xft.dpi, its window read back once painted.
struct ShownEditor
{
    QString problem; // empty when all of it worked
    std::unique_ptr<XProbe> probe;
    xcb_window_t window = 0;
    QImage shot;
};

ShownEditor showEditor(XServer &server, int xftDpi)
{
    ShownEditor shown;
    shown.problem = server.start();
    if (shown.problem.isEmpty())
        shown.problem = server.mergeResources("Xft.dpi: " + QByteArray::number(xftDpi));
    if (!shown.problem.isEmpty())
        return shown;
    shown.probe = std::make_unique<XProbe>(server.display());
    if (!server.startClient(QStringLiteral(DORVALE_EDITOR))) {
        shown.problem = QStringLiteral("the editor does not start");
        return shown;
    }
    shown.window = shown.probe->waitForWindow(kCaption);
    if (!shown.window) {
        shown.problem = QStringLiteral("the window never appeared");
        return shown;
    }
    shown.shot = shown.probe->grabSettled(shown.window);
    if (shown.shot.isNull())
        shown.problem = QStringLiteral("the window never finished painting");
    return shown;
}

} // namespace

class TestX11Window : public QObject
{
    Q_OBJECT

private slots:
    void everyDensityIsPixelExact_data()
    {
        QTest::addColumn<int>("xftDpi");
        for (int dpi : {96, 120, 144, 168, 192, 240})
            QTest::addRow("Xft.dpi %d", dpi) << dpi;
    }
    void everyDensityIsPixelExact()
    {
        QFETCH(int, xftDpi);
        const ScreenDensity density = screenDensityAt(xftDpi);
        const WindowLayout *layout = designLayoutAt(density.logicalDpi);
        QVERIFY(layout);
        const int r = density.ratio;

        XServer server;
        const ShownEditor shown = showEditor(server, xftDpi);
        QVERIFY2(shown.problem.isEmpty(), qPrintable(shown.problem));
        const QImage &shot = shown.shot;

        const QRect client = shown.probe->geometry(shown.window);
        QCOMPARE(client.size(), layout->client * r);

        // Both glyphs exactly their grids, once each, in whole blocks; where they are
        // transparent, the face the style drew beside them in the same row.
        const QPoint panel = layout->panel.topLeft() * r;
        const struct
        {
            const char *name;
            QRect button;
            const char *const *rows;
        } glyphs[] = {{"Save", scaled(layout->saveButton, r).translated(panel), kSaveGlyphRows},
                      {"Load", scaled(layout->loadButton, r).translated(panel), kLoadGlyphRows}};
        for (const auto &glyph : glyphs) {
            const QList<QPoint> places = glyphPlaces(shot, glyph.button, glyph.rows, r);
            QVERIFY2(places.size() == 1,
                     qPrintable(QStringLiteral("%1 glyph found %2 times in the button")
                                    .arg(glyph.name)
                                    .arg(places.size())));
            const QPoint at = places.first();
            QCOMPARE(at.y() - glyph.button.top(), (glyph.button.height() / r - 16) / 2 * r);
            QCOMPARE((at.x() - glyph.button.left()) % r, 0);
            QSet<QRgb> faces;
            const QString mismatch = glyphMismatch(shot, at, glyph.rows, r, [&](QPoint p) {
                faces.insert(shot.pixel(at.x() - 1, p.y()));
                return shot.pixel(at.x() - 1, p.y());
            });
            QVERIFY2(mismatch.isEmpty(), qPrintable(QString(glyph.name) + ": " + mismatch));
            // Only a face that changes from row to row tells it from a flat fill.
            QVERIFY2(faces.size() > 1, "the style's face is flat here");
        }

        // Panel1's lowered frame, each edge whole device pixels: shadow along the
        // top and left, highlight along the right and, between the memos, the bottom.
        const QPalette palette = QApplication::style()->standardPalette();
        const QRgb shadow = palette.color(QPalette::Dark).rgb();
        const QRgb highlight = palette.color(QPalette::Light).rgb();
        const QRect frame = scaled(layout->panel, r);
        const int visibleHeight = layout->memo.top() * r - frame.top();
        QCOMPARE(
            pixelsOtherThan(shot, QRect(frame.left(), frame.top(), frame.width() - r, r), shadow),
            0);
        QCOMPARE(pixelsOtherThan(shot, QRect(frame.left(), frame.top(), r, visibleHeight), shadow),
                 0);
        QCOMPARE(pixelsOtherThan(shot, QRect(frame.right() - r + 1, frame.top(), r, visibleHeight),
                                 highlight),
                 0);
        const QRect gap(layout->memo.right() * r + r, frame.bottom() - r + 1,
                        (layout->reference.left() - layout->memo.right() - 1) * r, r);
        QCOMPARE(pixelsOtherThan(shot, gap, highlight), 0);
        QVERIFY(pixelsOtherThan(shot, frame.adjusted(r, r, -r, -r), shadow) > 0);

        // The memos' borders, the style's own: on each side an unbroken line within the
        // outermost pixel of the layout, unlike what it encloses.
        for (const QRect &designed : {layout->memo, layout->reference}) {
            const QRect memo = scaled(designed, r);
            const QRgb line = shot.pixel(memo.left(), memo.center().y());
            const QRect inner = memo.adjusted(r, r, -r, -r);
            const auto unbroken = [&](auto lineAt) {
                for (int k = 0; k < r; ++k) {
                    if (pixelsOtherThan(shot, lineAt(k), line) == 0)
                        return true;
                }
                return false;
            };
            QVERIFY(unbroken(
                [&](int k) { return QRect(inner.left(), memo.top() + k, inner.width(), 1); }));
            QVERIFY(unbroken(
                [&](int k) { return QRect(inner.left(), memo.bottom() - k, inner.width(), 1); }));
            QVERIFY(unbroken(
                [&](int k) { return QRect(memo.left() + k, inner.top(), 1, inner.height()); }));
            QVERIFY(unbroken(
                [&](int k) { return QRect(memo.right() - k, inner.top(), 1, inner.height()); }));
            QVERIFY(shot.pixel(inner.left(), memo.center().y()) != line);
        }
        // Above ratio 1 they are the ratio-1 window's, every pixel a whole block.
        if (r > 1) {
            XServer singleServer;
            const ShownEditor singleShown = showEditor(singleServer, density.logicalDpi);
            QVERIFY2(singleShown.problem.isEmpty(), qPrintable(singleShown.problem));
            const QImage &single = singleShown.shot;
            QCOMPARE(single.size(), layout->client);
            for (const QRect &designed : {layout->memo, layout->reference}) {
                const QString mismatch = ringMismatch(shot, single, designed, r);
                QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
            }
        }

        // The fonts at their designed sizes: the ink of Label1's caption, dark on the
        // face, and of Memo1's first line, yellow on magenta and cut off at the right.
        // Above ratio 1 Qt draws text unhinted, which may move an edge by a pixel.
        const auto dark = [](QRgb rgb) { return qGray(rgb) < 100; };
        const QRect caption = inkBox(shot, scaled(layout->label, r), dark);
        const QRect captionWanted =
            referenceInk(layout->windowFontPixels * r, QStringLiteral("< Command >  < Parameter >"),
                         palette.color(QPalette::Button).rgb(), qRgb(0, 0, 0), dark);
        QVERIFY(std::abs(caption.width() - captionWanted.width()) <= r);
        QVERIFY(std::abs(caption.height() - captionWanted.height()) <= r - 1);
        const auto yellow = [](QRgb rgb) { return qGreen(rgb) > qBlue(rgb) + 64; };
        const QRect firstLine(layout->memo.left() * r + r, layout->memo.top() * r + r,
                              layout->memo.width() * r - 2 * r, (layout->textHeight + 8) * r);
        const QRect line = inkBox(shot, firstLine, yellow);
        const QRect lineWanted = referenceInk(
            layout->memoFontPixels * r, QStringLiteral("; Created using DV-Script Editor 1.0"),
            qRgb(255, 0, 255), qRgb(255, 255, 0), yellow);
        QVERIFY(std::abs(line.height() - lineWanted.height()) <= r - 1);

        // Without a window manager, the client area is what is centred.
        const QSize screen = server.screenSize() / r;
        QCOMPARE(client.topLeft(), QPoint((screen.width() - layout->client.width()) / 2,
                                          (screen.height() - layout->client.height()) / 2) *
                                       r);
    }

    void windowManagerFrameIsCentred_data()
    {
        QTest::addColumn<int>("xftDpi");
        for (int dpi : {120, 168, 192})
            QTest::addRow("Xft.dpi %d", dpi) << dpi;
    }
    void windowManagerFrameIsCentred()
    {
        QFETCH(int, xftDpi);
        const ScreenDensity density = screenDensityAt(xftDpi);
        const WindowLayout *layout = designLayoutAt(density.logicalDpi);
        QVERIFY(layout);

        XServer server;
        QString problem = server.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        problem = server.mergeResources("Xft.dpi: " + QByteArray::number(xftDpi));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        problem = server.startWindowManager();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        XProbe probe(server.display());
        QVERIFY(probe.isConnected());
        QVERIFY(server.startClient(QStringLiteral(DORVALE_EDITOR)));
        const xcb_window_t window = probe.waitForWindow(kCaption);
        QVERIFY2(window, "the window never appeared");
        const QRect outer = probe.settledFrame(window);
        QVERIFY2(outer.isValid(), "the frame never settled");

        const QRect client = probe.geometry(window);
        QCOMPARE(client.size(), layout->client * density.ratio);
        QVERIFY2(outer.height() > client.height(), "no title bar");
        // Exact at ratio 1; Qt places in logical pixels, so within one at ratio 2.
        const QSize screen = server.screenSize();
        const QPoint centred((screen.width() - outer.width()) / 2,
                             (screen.height() - outer.height()) / 2);
        const QPoint off = outer.topLeft() - centred;
        QVERIFY2(std::abs(off.x()) < density.ratio && std::abs(off.y()) < density.ratio,
                 qPrintable(QStringLiteral("frame %1,%2 %3x%4 around %5,%6, centred is %7,%8")
                                .arg(outer.x())
                                .arg(outer.y())
                                .arg(outer.width())
                                .arg(outer.height())
                                .arg(client.x())
                                .arg(client.y())
                                .arg(centred.x())
                                .arg(centred.y())));
    }
};

QTEST_MAIN(TestX11Window)
#include "tst_x11window.moc"
