/*
 * Drives the script editor's main window through Qt Test and checks its look, keyboard behaviour,
 * texts and accessibility against the design. One environment variable names the screen density;
 * from it come the device pixel ratio and the designed layout that the geometry and pixel checks
 * compare with. Qt Test calls init before a test function, or before each row of its data, and
 * cleanup afterwards, so tests share no window state. Button presses end in two counters instead
 * of real saving and loading. Picture checks grab a widget and work in device pixels, while
 * positions from the layout are logical pixels and are multiplied by the ratio first.
 */
#include "app/DisplayPlatform.h"
#include "tests/support/DesignLayouts.h"
#include "tests/support/EditorWindow.h"
#include "tests/support/FixedClock.h"
#include "ui/Glyphs.h"
#include "ui/Unit1.h"

#include <QAccessible>
#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

// A glyph's grid, one text per row, as the design draws it.
using GlyphRows = const char *const *;
// Lets the pointer type travel in a QVariant, which addColumn and QFETCH need for the glyph test's
// rows column.
Q_DECLARE_METATYPE(GlyphRows)

namespace {

// Runs at the densities a desktop gives, each with the ratio Qt really picks there:
// DORVALE_TEST_DPI is the X server's Xft.dpi (or its equal on Wayland at scale 2).
ScreenDensity density()
{
    // An unset or non-numeric variable reads as 0, and that 0 is passed on as the density.
    return screenDensityAt(qEnvironmentVariableIntValue("DORVALE_TEST_DPI"));
}

// The layout for the density under test. The pointer is looked up once per process and
// dereferenced unchecked; initTestCase has already verified the same lookup, and when that fails
// Qt Test runs none of the tests.
const WindowLayout &layout()
{
    static const WindowLayout *const at = designLayoutAt(density().logicalDpi);
    return *at;
}

// The reference text line by line, without line ends; referencePanel appends "\r\n" to each before
// comparing. Spaces at the end of an entry belong to the text and are compared too, so they must
// not be trimmed.
const QList<QByteArray> kReference = {
    "Commands",
    "!-----------------!",
    "",
    "- G -",
    "Set cursor position",
    "",
    "",
    "- D -",
    "Display text. Parameter: ",
    "some fine text ( | = CR)",
    "",
    "- C -",
    "Set color. Parameter: <FG> ",
    "<BG> ( 1 - 7 )",
    "",
    "- W -",
    "Like command-D ... write to ",
    "answer file",
    "",
    "- N -",
    "Name answer file",
    "",
    "- I -",
    "Wait for visitor's input. ",
    "Parameter: max. length",
    "",
    "- J -",
    "Choice. Wait for visitor to ",
    "press one of the ",
    "parameter-specified keys. ",
    "",
    "- A -",
    "Display ANSI. Parameter: ",
    "filename",
    "",
    "- M -",
    "Exit script",
    "",
    "- S -",
    "clear screen",
};

} // namespace

// Private slots are the tests. A slot whose name ends in _data fills the table for the slot of the
// same name, which then runs once per row and reads its values with QFETCH.
class TestMainWindow : public QObject
{
    Q_OBJECT

public:
    // As the program itself starts.
    static void initMain() { PrepareScreenScaling(); }

private slots:
    // Stops the run early when no design exists for this density, since layout() relies on a
    // non-null result.
    void initTestCase() { QVERIFY(designLayoutAt(density().logicalDpi)); }

    void wholeRatioAndTheDensityLeft()
    {
        // Two halves of the same split: Qt's scale is the whole ratio, and what is left of the
        // density shows up as logical dots per inch. The window must report the same ratio as the
        // screen.
        const QScreen *screen = QGuiApplication::primaryScreen();
        QCOMPARE(screen->devicePixelRatio(), qreal(density().ratio));
        QCOMPARE(qRound(screen->logicalDotsPerInchY()), density().logicalDpi);
        QCOMPARE(m_form->devicePixelRatio(), qreal(density().ratio));
    }

    void init()
    {
        // A fresh window per test row. Text, focus, title and scroll position changed by one test
        // therefore cannot reach the next.
        m_form = newEditorWindow(m_clock);
        // With these handlers in place a press only adds to a counter, so a test can tell how
        // often a button fired and which one it was.
        m_form->BitBtn1->OnClick = [this](QObject *) { ++m_saves; };
        m_form->BitBtn2->OnClick = [this](QObject *) { ++m_loads; };
        m_saves = m_loads = 0;
        m_form->show();
        // The tests need a window that is on screen and active: grabs and scroll bar visibility
        // depend on the first, and QApplication::focusWidget() gives null without the second.
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    }
    // Destroys the window before the next init. Without this, the assignment there would build the
    // new window while the old one still existed, and two would overlap for a moment.
    void cleanup() { m_form.reset(); }

    void builtAsDesigned()
    {
        QCOMPARE(Form1, m_form.get());
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Dorvale - Script Editor v1.0"));
        QCOMPARE(m_form->Label1->text(), QStringLiteral("< Command >  < Parameter >"));
        QCOMPARE(m_form->BitBtn1->text(), QStringLiteral("&Save"));
        QCOMPARE(m_form->BitBtn2->text(), QStringLiteral("&Load"));
        QCOMPARE(m_form->Memo1->text(), QByteArray("; Created using DV-Script Editor 1.0\r\n"));
        // The initial line is set by the program, so it must not count as an edit by the user.
        QVERIFY(!ScriptBuffer(*m_form->Memo1).IsModified());
        QCOMPARE(m_form->OpenDialog1->FileName, QStringLiteral("*.scr"));
        QCOMPARE(m_form->SaveDialog1->FileName, QStringLiteral("*.scr"));

        // Created in the design's order; later ones lie above earlier ones.
        QStringList order;
        // children() lists widgets in creation order, which is also their stacking order, so one
        // comparison covers both. Unnamed children are helpers outside the design and are skipped.
        // The buttons are missing from the list because their parent is Panel1, as checked below.
        for (QObject *child : m_form->children()) {
            if (!child->objectName().isEmpty())
                order << child->objectName();
        }
        QCOMPARE(order,
                 QStringList({"Label1", "Panel1", "Memo1", "Memo3", "OpenDialog1", "SaveDialog1"}));
        QCOMPARE(m_form->BitBtn1->parent(), m_form->Panel1);
        QCOMPARE(m_form->BitBtn2->parent(), m_form->Panel1);
    }

    void geometry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("designed");
        QTest::newRow("Label1") << "Label1" << layout().label;
        QTest::newRow("Panel1") << "Panel1" << layout().panel;
        QTest::newRow("BitBtn1") << "BitBtn1" << layout().saveButton;
        QTest::newRow("BitBtn2") << "BitBtn2" << layout().loadButton;
        QTest::newRow("Memo1") << "Memo1" << layout().memo;
        QTest::newRow("Memo3") << "Memo3" << layout().reference;
    }
    void geometry()
    {
        QFETCH(QString, name);
        QFETCH(QRect, designed);
        // The search goes down through nested children, so it also finds the buttons inside
        // Panel1. Their geometry is relative to the panel, not to the window, and the layout has
        // to give it that way.
        auto *control = m_form->findChild<QWidget *>(name);
        QVERIFY(control);
        QCOMPARE(control->geometry(), designed);
    }

    void windowSizeFontsAndPlace()
    {
        const QSize client = layout().client;
        QCOMPARE(m_form->size(), client);
        // Minimum and maximum both equal to the client size mean that the window cannot be
        // resized.
        QCOMPARE(m_form->minimumSize(), client);
        QCOMPARE(m_form->maximumSize(), client);
        // A grab is measured in device pixels: a client area 400 wide gives a picture 800 wide at
        // ratio 2.
        QCOMPARE(m_form->grab().size(), client * density().ratio);
        QCOMPARE(m_form->font().family(), QStringLiteral("DejaVu Sans"));
        QCOMPARE(m_form->font().pixelSize(), layout().windowFontPixels);
        QCOMPARE(QFontMetrics(m_form->font()).height(), layout().textHeight);
        QCOMPARE(m_form->Memo1->font().pixelSize(), layout().memoFontPixels);
        QCOMPARE(m_form->Memo3->font().pixelSize(), m_form->font().pixelSize());

        // Centred; on a screen smaller than the window, held at 0.
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        // The frame includes the window manager's title bar and borders, so the window is centred
        // by its outer size. On a screen 800 wide an outer width of 600 gives x = 100; on one 500
        // wide the sum is -50 and becomes 0, which keeps the left edge reachable.
        const QSize outer = m_form->frameGeometry().size();
        const QPoint expected(std::max(0, (screen.width() - outer.width()) / 2),
                              std::max(0, (screen.height() - outer.height()) / 2));
        QCOMPARE(m_form->frameGeometry().topLeft(), expected);

        const Qt::WindowFlags flags = m_form->windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    }

    void focusStartsOnSave() { QCOMPARE(QApplication::focusWidget(), m_form->BitBtn1); }

    void keyboard_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("saves");
        QTest::addColumn<int>("loads");
        QTest::addColumn<QString>("focusAfter");
        QTest::addColumn<QByteArray>("typed");
        const int none = Qt::NoModifier;
        const int alt = Qt::AltModifier;
        // Adds one row: the widget that gets the key, the key and its modifiers, the presses
        // expected of each button, the focus afterwards and the text that the key adds to Memo1.
        // Leaving out the last argument means that Memo1 must stay unchanged.
        auto row = [](const char *name, const char *from, int key, int mods, int saves, int loads,
                      const char *after, const char *typed = "") {
            QTest::newRow(name) << from << key << mods << saves << loads << after
                                << QByteArray(typed);
        };
        row("Enter on Save", "BitBtn1", Qt::Key_Return, none, 1, 0, "BitBtn1");
        row("Space on Save", "BitBtn1", Qt::Key_Space, none, 1, 0, "BitBtn1");
        row("Enter on Load", "BitBtn2", Qt::Key_Return, none, 0, 1, "BitBtn2");
        row("Space on Load", "BitBtn2", Qt::Key_Space, none, 0, 1, "BitBtn2");
        // Tab runs in a ring: BitBtn1, BitBtn2, Memo1, Memo3 and back to BitBtn1. Memo1 gives Tab
        // up for this, so no tab character is typed into the script.
        row("Tab from Save", "BitBtn1", Qt::Key_Tab, none, 0, 0, "BitBtn2");
        row("Tab from Load", "BitBtn2", Qt::Key_Tab, none, 0, 0, "Memo1");
        row("Tab leaves Memo1", "Memo1", Qt::Key_Tab, none, 0, 0, "Memo3");
        row("Tab wraps", "Memo3", Qt::Key_Tab, none, 0, 0, "BitBtn1");
        // Qt reports Shift+Tab as Key_Backtab with the Shift modifier still set, so the rows send
        // exactly that pair.
        row("Shift+Tab wraps back", "BitBtn1", Qt::Key_Backtab, Qt::ShiftModifier, 0, 0, "Memo3");
        row("Shift+Tab from Memo1", "Memo1", Qt::Key_Backtab, Qt::ShiftModifier, 0, 0, "BitBtn2");
        // Arrow keys walk between the two buttons and wrap at either end without leaving them. In
        // a memo the same keys belong to the caret, so the focus stays.
        row("Right on Save", "BitBtn1", Qt::Key_Right, none, 0, 0, "BitBtn2");
        row("Left on Save wraps", "BitBtn1", Qt::Key_Left, none, 0, 0, "BitBtn2");
        row("Down on Load wraps", "BitBtn2", Qt::Key_Down, none, 0, 0, "BitBtn1");
        row("Up on Load", "BitBtn2", Qt::Key_Up, none, 0, 0, "BitBtn1");
        row("Left in Memo1 stays", "Memo1", Qt::Key_Left, none, 0, 0, "Memo1");
        row("Escape on Save", "BitBtn1", Qt::Key_Escape, none, 0, 0, "BitBtn1");
        row("Escape in Memo1", "Memo1", Qt::Key_Escape, none, 0, 0, "Memo1");
        // A button reached by its Alt letter fires without taking the focus, whichever widget has
        // it.
        row("Alt+S in Memo1", "Memo1", Qt::Key_S, alt, 1, 0, "Memo1");
        row("Alt+L in Memo3", "Memo3", Qt::Key_L, alt, 0, 1, "Memo3");
        row("Alt+S on Load", "BitBtn2", Qt::Key_S, alt, 1, 0, "BitBtn2");
        // While a button has the focus, the bare letter is enough, even the other button's letter.
        // In a memo the letter is text, or is ignored where the memo is read-only.
        row("S on Load", "BitBtn2", Qt::Key_S, none, 1, 0, "BitBtn2");
        row("L on Save", "BitBtn1", Qt::Key_L, none, 0, 1, "BitBtn1");
        row("S typed into Memo1", "Memo1", Qt::Key_S, none, 0, 0, "Memo1", "s");
        row("L typed into Memo1", "Memo1", Qt::Key_L, none, 0, 0, "Memo1", "l");
        row("S in Memo3 is ignored", "Memo3", Qt::Key_S, none, 0, 0, "Memo3");
        // Return adds one line break, and text() gives it as the two characters "\r\n".
        row("Enter in Memo1 breaks the line", "Memo1", Qt::Key_Return, none, 0, 0, "Memo1", "\r\n");
    }
    void keyboard()
    {
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, saves);
        QFETCH(int, loads);
        QFETCH(QString, focusAfter);
        QFETCH(QByteArray, typed);

        auto *start = m_form->findChild<QWidget *>(from);
        start->setFocus(Qt::OtherFocusReason);
        QCOMPARE(QApplication::focusWidget(), start);
        // With the caret at the end, typed text lands behind the existing text, so the result can
        // be checked as before + typed. The initial text ends in a line break, so typing "s" puts
        // it alone on the last line.
        m_form->Memo1->moveCursor(QTextCursor::End);
        const QByteArray before = m_form->Memo1->text();
        const QByteArray reference = m_form->Memo3->text();

        QTest::keyClick(start, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        QCOMPARE(m_saves, saves);
        QCOMPARE(m_loads, loads);
        QCOMPARE(QApplication::focusWidget()->objectName(), focusAfter);
        QCOMPARE(m_form->Memo1->text(), before + typed);
        QCOMPARE(m_form->Memo3->text(), reference);
        // Rules out that a key such as Escape closes the window.
        QVERIFY(m_form->isVisible());
    }

    void altF4IsACloseRequest()
    {
        int asked = 0;
        // The handler answers through the reference: false keeps the window open. The counter
        // proves that the key led to one question and not to a direct close.
        m_form->OnCloseQuery = [&](QObject *, bool &canClose) {
            ++asked;
            canClose = false;
        };
        m_form->Memo1->setFocus();
        QTest::keyClick(m_form->Memo1, Qt::Key_F4, Qt::AltModifier);
        QCOMPARE(asked, 1);
        QVERIFY(m_form->isVisible());
        // Without a handler nothing objects, so the same key now closes the window. The window
        // object outlives the closing, as isVisible() is still asked of it; cleanup deletes it.
        m_form->OnCloseQuery = nullptr;
        QTest::keyClick(m_form->BitBtn1, Qt::Key_F4, Qt::AltModifier);
        QVERIFY(!m_form->isVisible());
    }

    void referencePanel()
    {
        QByteArray expected;
        for (const QByteArray &line : kReference)
            expected += line + "\r\n";
        // The 40 lines each end in a line break, so the document has 41 blocks. Blocks count from
        // 0, which makes the empty last one number 40.
        QCOMPARE(kReference.size(), 40);
        TMemo *memo = m_form->Memo3;
        QCOMPARE(memo->text(), expected);
        QVERIFY(memo->isReadOnly());
        QCOMPARE(memo->document()->defaultTextOption().alignment(), Qt::AlignHCenter);
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);

        // It does not all fit; the scroll bar reaches the empty line after the last one.
        QScrollBar *bar = memo->verticalScrollBar();
        QVERIFY(bar->isVisible());
        QVERIFY(bar->maximum() > 0);
        const QTextBlock last = memo->document()->lastBlock();
        QCOMPARE(last.blockNumber(), 40);
        QVERIFY(last.text().isEmpty());
        // cursorRect is relative to the visible viewport. Before scrolling, the last block lies
        // below its lower edge; at the bar's maximum it must fit inside completely.
        QVERIFY(memo->cursorRect(QTextCursor(last)).top() > memo->viewport()->height());
        bar->setValue(bar->maximum());
        QVERIFY(memo->cursorRect(QTextCursor(last)).bottom() <= memo->viewport()->height());
        // The caret can be moved there.
        bar->setValue(0);
        memo->setFocus();
        // The memo is read-only, but Ctrl+End must still move its caret and bring it into view.
        QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(memo->textCursor().blockNumber(), 40);
        QVERIFY(memo->cursorRect().bottom() <= memo->viewport()->height());
    }

    void referenceLinesAreCentred()
    {
        const QImage image = m_form->Memo3->viewport()->grab().toImage();
        const int lineHeight = QFontMetrics(m_form->Memo3->font()).height();
        // These start values are reversed on purpose: if no dark pixel is found, right stays below
        // left and the check after the loop fails with its message.
        int left = image.width();
        int right = -1;
        // Scans the first text line and a few rows more, for dark pixels only. The outermost ones
        // give the extent of the text.
        for (int y = 0; y < lineHeight + 4; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qGray(image.pixel(x, y)) < 100) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        QVERIFY2(right > left, "no text in the first line");
        // Compares the middle of the text with the middle of the picture. In a width of 200, text
        // from 70 to 131 has its middle at 100 and matches exactly; 3 pixels either way are
        // allowed for rounding and letter shapes.
        QVERIFY(std::abs((left + right) / 2 - image.width() / 2) <= 3);
    }

    void editingAreaLooks()
    {
        TMemo *memo = m_form->Memo1;
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
        QVERIFY(!memo->verticalScrollBar()->isVisible());
        QVERIFY(!memo->horizontalScrollBar()->isVisible());

        const QImage image = memo->grab().toImage();
        // A point a little inside the lower right corner, past the border and away from the text,
        // shows the plain background.
        QCOMPARE(image.pixel(image.width() - 6, image.height() - 6), qRgb(255, 0, 255));
        // Only pure yellow counts. Smoothed letter edges are mixed with the background and drop
        // out, so the test asks for a minimum and not an exact number.
        int yellow = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                yellow += image.pixel(x, y) == qRgb(255, 255, 0);
        }
        QVERIFY2(yellow > 20, "the initial line is not drawn in yellow");

        // A long line scrolls the view sideways, with no scroll bar.
        memo->setFocus();
        memo->moveCursor(QTextCursor::End);
        // Eighty wide letters are meant to exceed the memo's width. The hidden bar still holds the
        // scroll position, so its value shows that the view followed the caret.
        QTest::keyClicks(memo, QString(80, u'w'));
        QVERIFY(memo->horizontalScrollBar()->value() > 0);
        QVERIFY(!memo->horizontalScrollBar()->isVisible());
    }

    void glyphs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<GlyphRows>("rows");
        // The caption is given without the "&" of the button's text, because its drawn width is
        // measured later. The cast turns the array into the column's exact pointer type, which
        // QTest checks when a value is added.
        QTest::newRow("Save") << "BitBtn1"
                              << "Save" << GlyphRows(kSaveGlyphRows);
        QTest::newRow("Load") << "BitBtn2"
                              << "Load" << GlyphRows(kLoadGlyphRows);
    }
    void glyphs()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(GlyphRows, rows);
        auto *button = m_form->findChild<TBitBtn *>(name);
        // Not focused, so no focus mark crosses the picture.
        m_form->Memo1->setFocus();
        const int ratio = density().ratio;
        const QImage image = button->grab().toImage();
        QCOMPARE(image.size(), button->size() * ratio);
        const int textWidth = button->fontMetrics().horizontalAdvance(caption);
        // Glyph, gap and caption are centred as one block of 16 + 4 + textWidth. On a button of 90
        // by 25 with a caption 30 wide, the block is 50 wide, so the glyph starts at x = 20 and y
        // = 4.
        const QPoint at((button->width() - (16 + 4 + textWidth)) / 2, (button->height() - 16) / 2);

        // Beneath the glyph: the face the style draws, which is no flat colour.
        const QString text = button->text();
        // The finished button was grabbed above. Now the glyph and caption are removed and the
        // bare face is grabbed in the same state, so both pictures have the same background.
        button->setGlyph(QImage());
        button->setText(QString());
        const QImage face = button->grab().toImage();
        // The face must differ between the glyph's top and bottom rows. This shows why a single
        // background colour would not do for the comparison.
        QVERIFY(face.pixel(at * ratio) != face.pixel((at + QPoint(0, 15)) * ratio));

        // The function passed in returns the bare face's colour at the same device position, so
        // background is compared point by point.
        const QString mismatch = glyphMismatch(
            image, at * ratio, rows, ratio, [&face](QPoint device) { return face.pixel(device); });
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        button->setText(text);
    }

    void panelFrameIsLowered()
    {
        // One pixel of the layout each, whole device pixels.
        const int r = density().ratio;
        const QImage image = m_form->Panel1->grab().toImage();
        const QPalette palette = m_form->Panel1->palette();
        const QRgb shadow = palette.color(QPalette::Dark).rgb();
        const QRgb highlight = palette.color(QPalette::Light).rgb();
        const int w = image.width();
        const int h = image.height();
        // Shadow runs along the top and left, highlight along the bottom and right. The shadow
        // strips stop r short, because the upper right and lower left corners belong to the
        // highlight. With w = 100 and r = 2, the top strip covers x 0 to 97 and the right one 98
        // to 99.
        QCOMPARE(pixelsOtherThan(image, QRect(0, 0, w - r, r), shadow), 0);
        QCOMPARE(pixelsOtherThan(image, QRect(0, 0, r, h - r), shadow), 0);
        QCOMPARE(pixelsOtherThan(image, QRect(0, h - r, w, r), highlight), 0);
        QCOMPARE(pixelsOtherThan(image, QRect(w - r, 0, r, h), highlight), 0);
        // The next row inwards must hold no shadow at all, so the number of differing pixels
        // equals its whole area: 96 * 2 = 192 for w = 100 and r = 2. This proves that the frame is
        // only one layout pixel thick.
        QCOMPARE(pixelsOtherThan(image, QRect(r, r, w - 2 * r, r), shadow), (w - 2 * r) * r);
        QCOMPARE(image.pixel(2 * r, 2 * r), palette.color(QPalette::Button).rgb());
    }

    void memoBorders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("Memo1") << "Memo1";
        QTest::newRow("Memo3") << "Memo3";
    }
    void memoBorders()
    {
        // At ratio 1 one line of one pixel all round, unlike the face around it and
        // what it encloses; at a whole ratio each of its pixels a block of that. The
        // corner pixels are the style's: Qt 6.11's Fusion rounds them off.
        QFETCH(QString, name);
        auto *memo = m_form->findChild<TMemo *>(name);
        QVERIFY(memo);
        // A plain QImage has a device pixel ratio of 1, so rendering into it gives the memo as
        // drawn unscaled, whatever the screen's ratio. It is filled first because a new QImage
        // holds undefined pixels.
        QImage single(memo->size(), QImage::Format_RGB32);
        single.fill(Qt::black);
        memo->render(&single);
        const int w = single.width();
        const int h = single.height();
        // The border colour is read from the middle of the left edge instead of being fixed here,
        // so the test asks for one even line and not for a particular colour.
        const QRgb line = single.pixel(0, h / 2);
        QCOMPARE(pixelsOtherThan(single, QRect(1, 0, w - 2, 1), line), 0);
        QCOMPARE(pixelsOtherThan(single, QRect(1, h - 1, w - 2, 1), line), 0);
        QCOMPARE(pixelsOtherThan(single, QRect(0, 1, 1, h - 2), line), 0);
        QCOMPARE(pixelsOtherThan(single, QRect(w - 1, 1, 1, h - 2), line), 0);
        // The pixel just inside and the window's own colour must both differ from the line.
        // Otherwise a memo without a visible border would pass.
        QVERIFY(single.pixel(1, h / 2) != line);
        QVERIFY(m_form->palette().color(QPalette::Window).rgb() != line);

        const int r = density().ratio;
        const QImage shot = memo->grab().toImage();
        QCOMPARE(shot.size(), memo->size() * r);
        // Checks the outer ring of the scaled picture against the unscaled one, with r device
        // pixels standing for each single pixel.
        const QString mismatch = ringMismatch(shot, single, single.rect(), r);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void accessibleNamesAndTexts()
    {
        // A widget without an accessible interface yields an empty string, so the comparison fails
        // instead of the test crashing on null.
        auto text = [](QWidget *w, QAccessible::Text t) {
            QAccessibleInterface *face = QAccessible::queryAccessibleInterface(w);
            return face ? face->text(t) : QString();
        };
        // The "&" that marks the shortcut letter must not be part of the spoken name.
        QCOMPARE(text(m_form->BitBtn1, QAccessible::Name), QStringLiteral("Save"));
        QCOMPARE(text(m_form->BitBtn2, QAccessible::Name), QStringLiteral("Load"));
        QVERIFY(text(m_form->Memo1, QAccessible::Value).startsWith("; Created using"));
        QVERIFY(text(m_form->Memo3, QAccessible::Value).contains("clear screen"));
        QCOMPARE(text(m_form->Label1, QAccessible::Name),
                 QStringLiteral("< Command >  < Parameter >"));
    }

    // What a screen reader finds: a frame named by the caption, the memos named by
    // what they hold, the header as the editing area's label, the reference read-only.
    void accessibleRolesStatesAndRelations()
    {
        QAccessibleInterface *frame = QAccessible::queryAccessibleInterface(m_form.get());
        QVERIFY(frame);
        QCOMPARE(frame->role(), QAccessible::Window);
        QCOMPARE(frame->text(QAccessible::Name), QStringLiteral("Dorvale - Script Editor v1.0"));
        // The name must follow the title when it changes, not stay at the caption the window
        // started with.
        m_form->setWindowTitle(QStringLiteral("Script Editor - /tmp/a.scr"));
        QCOMPARE(frame->text(QAccessible::Name), QStringLiteral("Script Editor - /tmp/a.scr"));
        // The label, the panel and the two memos. The buttons are found under the panel, and the
        // dialogs do not count.
        QCOMPARE(frame->childCount(), 4);

        QAccessibleInterface *script = QAccessible::queryAccessibleInterface(m_form->Memo1);
        QAccessibleInterface *reference = QAccessible::queryAccessibleInterface(m_form->Memo3);
        QAccessibleInterface *header = QAccessible::queryAccessibleInterface(m_form->Label1);
        QVERIFY(script && reference && header);
        QCOMPARE(script->role(), QAccessible::EditableText);
        QCOMPARE(script->text(QAccessible::Name), QStringLiteral("Script"));
        QVERIFY(script->state().multiLine);
        QVERIFY(script->state().editable);
        QVERIFY(!script->state().readOnly);
        QCOMPARE(reference->text(QAccessible::Name), QStringLiteral("Command reference"));
        QVERIFY(reference->state().multiLine);
        QVERIFY(reference->state().readOnly);
        QVERIFY(!reference->state().editable);

        // The header describes the area; as its label it would be read in place of
        // the name, which screen readers (Orca) read a label before.
        QCOMPARE(script->text(QAccessible::Description), m_form->Label1->text());
        // The relation is checked from both ends, since either one alone could tell a screen
        // reader that the header labels the memo.
        QVERIFY(script->relations(QAccessible::Label).isEmpty());
        QVERIFY(header->relations(QAccessible::Labelled).isEmpty());
        QVERIFY(reference->relations(QAccessible::Label).isEmpty());
    }

    void applicationIcon()
    {
        const QImage icon = MainIcon();
        QCOMPARE(icon.size(), QSize(32, 32));
        // The corner is fully transparent. The colours below come from qRgb, which sets full
        // opacity, so those comparisons check the alpha value too.
        QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
        QCOMPARE(icon.pixel(16, 6), qRgb(0, 255, 255));  // the face
        QCOMPARE(icon.pixel(15, 17), qRgb(0, 0, 0));     // the open mouth
        QCOMPARE(icon.pixel(16, 29), qRgb(128, 128, 0)); // the shoulders
    }

private:
    // A fixed time, so nothing in the window depends on when the test runs. Members are destroyed
    // in reverse order, so the clock, declared first, outlives the window built with it.
    FixedClock m_clock{QDate(1997, 3, 7), QTime(14, 5, 9)};
    std::unique_ptr<TForm1> m_form;
    int m_saves = 0;
    int m_loads = 0;
};

// The generated main calls initMain before it creates the QApplication, so the scaling is prepared
// before the application object exists.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
