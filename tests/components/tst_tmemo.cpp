#include "components/TMemo.h"
#include "script/ScriptBuffer.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QTest>

namespace {

constexpr qsizetype kLimit = ScriptBuffer::kCapacity;

QByteArray everyByte()
{
    QByteArray bytes;
    for (int b = 1; b < 256; ++b) {
        if (b != '\r' && b != '\n')
            bytes.append(char(b));
    }
    return bytes + "\r\nline\r\n";
}

// What an input method hands over when the user picks a word: the text, and the
// letters before the caret that it replaces.
void commit(TMemo &memo, const QString &text, int replacesBefore = 0)
{
    QInputMethodEvent event;
    event.setCommitString(text, -replacesBefore, replacesBefore);
    QApplication::sendEvent(&memo, &event);
}

enum class MemoKind { EditingArea, Reference };

// The window's two memos, and Qt's own edit set up the same way.
void setUp(QPlainTextEdit &edit, MemoKind kind)
{
    edit.setLineWrapMode(QPlainTextEdit::NoWrap);
    edit.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette colours = edit.palette();
    colours.setColor(QPalette::Base,
                     kind == MemoKind::EditingArea ? QColor(255, 0, 255) : QColor(Qt::white));
    colours.setColor(QPalette::Text,
                     kind == MemoKind::EditingArea ? QColor(255, 255, 0) : QColor(Qt::black));
    edit.setPalette(colours);
    if (kind == MemoKind::Reference) {
        edit.setReadOnly(true);
        edit.setLineWrapMode(QPlainTextEdit::WidgetWidth);
        edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
    edit.setPlainText(QStringLiteral("; Created using DV-Script Editor 1.0\nD line two"));
    edit.resize(305, 120);
}

void paste(TMemo &memo, const QString &text)
{
    QApplication::clipboard()->setText(text);
    memo.paste();
}

} // namespace

class TestTMemo : public QObject
{
    Q_OBJECT

private slots:
    void everyByteButNulRoundTrips()
    {
        TMemo memo;
        memo.setText(everyByte());
        QCOMPARE(memo.text(), everyByte());
        QCOMPARE(memo.byteCount(), everyByte().size());
        QCOMPARE(ScriptBuffer(memo).LineCount(), 2);
    }

    void linesAndByteCount_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one line") << QByteArray("A");
        QTest::newRow("final break") << QByteArray("A\r\n");
        QTest::newRow("empty lines") << QByteArray("\r\n\r\nB\r\n");
        QTest::newRow("no-break space") << QByteArray("a\xA0"
                                                      "b");
    }
    void linesAndByteCount()
    {
        QFETCH(QByteArray, text);
        TMemo memo;
        memo.setText(text);
        QCOMPARE(memo.text(), text);
        QCOMPARE(memo.byteCount(), text.size());
        QVERIFY(!memo.isModified());
    }

    void modifiedFlag()
    {
        TMemo memo;
        memo.setLines({"; first"});
        QVERIFY(!memo.isModified());
        QCOMPARE(memo.text(), QByteArray("; first\r\n"));

        memo.setFocus();
        QTest::keyClick(&memo, Qt::Key_X);
        QVERIFY(memo.isModified());
        // Qt's own flag goes back with the undo; ours stays: the user changed the text.
        QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(memo.text(), QByteArray("; first\r\n"));
        QVERIFY(memo.isModified());

        memo.setText("again");
        QVERIFY(!memo.isModified());
        QVERIFY(memo.insertAtEnd("\r\nS"));
        QVERIFY(memo.isModified());
        QVERIFY(memo.textCursor().atEnd());
    }

    void typedLineBreaksAreCrLf()
    {
        TMemo memo;
        memo.setText("A");
        memo.moveCursor(QTextCursor::End);
        QTest::keyClick(&memo, Qt::Key_Return);
        QTest::keyClick(&memo, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClick(&memo, Qt::Key_B);
        QTest::sendKeyEvent(QTest::Click, &memo, Qt::Key_Adiaeresis, QString(QChar(0xE4)),
                            Qt::NoModifier);
        // Not in the character set: shown and stored as "?".
        QTest::sendKeyEvent(QTest::Click, &memo, Qt::Key_unknown, QString(QChar(0x0151)),
                            Qt::NoModifier);
        QCOMPARE(memo.text(), QByteArray("A\r\n\r\nb\xE4?"));
    }

    void pasteConvertsToTheCharacterSet()
    {
        TMemo memo;
        memo.setText("");
        paste(memo, QString::fromUtf8("x\r\ny\nz\r\xE2\x82\xAC \xE6\x97\xA5\xF0\x9F\x98\x80"));
        QCOMPARE(memo.text(), QByteArray("x\r\ny\r\nz\r\n\x80 ??"));
        QVERIFY(memo.isModified());
    }

    void copyKeepsTheRawText()
    {
        TMemo memo;
        memo.setText("a\xA0"
                     "b\r\nc");
        memo.selectAll();
        memo.copy();
        QCOMPARE(QApplication::clipboard()->text(), QString::fromUtf8("a\xC2\xA0"
                                                                      "b\nc"));
    }

    void capacityHoldsWhileTypingAndPasting()
    {
        TMemo memo;
        memo.setCapacity(kLimit);
        memo.setText(QByteArray(kLimit - 2, 'x'));
        memo.moveCursor(QTextCursor::End);
        QTest::keyClick(&memo, Qt::Key_A);
        QTest::keyClick(&memo, Qt::Key_Return); // two bytes: no longer fits
        QCOMPARE(memo.byteCount(), kLimit - 1);
        QTest::keyClick(&memo, Qt::Key_B);
        QTest::keyClick(&memo, Qt::Key_C);
        QCOMPARE(memo.byteCount(), kLimit);
        QVERIFY(memo.text().endsWith("xab"));

        // A paste takes what fits; a replaced selection makes room.
        memo.setText(QByteArray(kLimit - 4, 'x'));
        memo.moveCursor(QTextCursor::End);
        paste(memo, QStringLiteral("12\n34"));
        QCOMPARE(memo.text(), QByteArray(kLimit - 4, 'x') + "12\r\n");
        memo.moveCursor(QTextCursor::Start);
        memo.moveCursor(QTextCursor::Right, QTextCursor::KeepAnchor);
        paste(memo, QStringLiteral("yz"));
        QCOMPARE(memo.byteCount(), kLimit);
        QVERIFY(memo.text().startsWith("yx"));
    }

    void capacityHoldsForAnInputMethodsCommit()
    {
        TMemo memo;
        memo.setCapacity(kLimit);
        memo.setText(QByteArray(kLimit - 3, 'x'));
        memo.moveCursor(QTextCursor::End);
        commit(memo, QStringLiteral("ab\ncd")); // the line break's two bytes no longer fit
        QCOMPARE(memo.text(), QByteArray(kLimit - 3, 'x') + "ab");
        commit(memo, QStringLiteral("yz"));
        QCOMPARE(memo.text(), QByteArray(kLimit - 3, 'x') + "aby");
        QCOMPARE(memo.byteCount(), kLimit);
        commit(memo, QStringLiteral("more"));
        QCOMPARE(memo.byteCount(), kLimit);

        // A commit that replaces the letters before the caret makes room for them.
        commit(memo, QStringLiteral("\u00e4\u00f6!"), 2);
        QCOMPARE(memo.text(), QByteArray(kLimit - 3, 'x') + "a\xE4\xF6");
        QVERIFY(memo.isModified());
    }

    // Lines inserted at the end by the program may take the text past the
    // capacity; typing then adds nothing, deleting still works.
    void textOverCapacityTakesNothingTyped()
    {
        TMemo memo;
        memo.setCapacity(kLimit);
        memo.setText(QByteArray(kLimit - 10, 'x') + "\r\n");
        const QByteArray stamp = "; modified 3/7/97, um 2:05:09 pm\r\n";
        QVERIFY(memo.insertAtEnd(stamp));
        const QByteArray over = QByteArray(kLimit - 10, 'x') + "\r\n" + stamp;
        QCOMPARE(memo.text(), over);

        memo.moveCursor(QTextCursor::Start);
        QTest::keyClick(&memo, Qt::Key_A);
        QTest::keyClick(&memo, Qt::Key_Return);
        paste(memo, QStringLiteral("pasted"));
        QCOMPARE(memo.text(), over);

        QTest::keyClick(&memo, Qt::Key_Delete);
        QCOMPARE(memo.byteCount(), over.size() - 1);
    }

    // Undo and redo only return to texts the memo held, so they need no limit
    // of their own; one at the typing capacity would refuse to bring back a
    // line deleted from a text that its stamp lines took past it.
    void undoBringsBackWhatTheTextHeld()
    {
        TMemo memo;
        memo.setCapacity(kLimit);
        memo.setText(QByteArray(kLimit - 16, 'x') + "\r\n");
        QVERIFY(memo.insertAtEnd("; modified 3/7/97, um 2:05:09 pm\r\n"));
        const QByteArray stamped = memo.text();
        QVERIFY(stamped.size() > kLimit);

        memo.moveCursor(QTextCursor::End);
        memo.moveCursor(QTextCursor::Up, QTextCursor::KeepAnchor);
        QTest::keyClick(&memo, Qt::Key_Backspace);
        const QByteArray deleted = memo.text();
        QCOMPARE(deleted, QByteArray(kLimit - 16, 'x') + "\r\n");
        QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(memo.text(), stamped);
        QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(memo.text(), deleted);
    }

    // At ratio 1 the memo draws its frame straight onto itself: every pixel is what
    // Qt's own edit shows.
    void frameAtRatioOneIsQtsOwn_data()
    {
        QTest::addColumn<MemoKind>("kind");
        QTest::newRow("editing area") << MemoKind::EditingArea;
        QTest::newRow("reference") << MemoKind::Reference;
    }
    void frameAtRatioOneIsQtsOwn()
    {
        QFETCH(MemoKind, kind);
        TMemo memo;
        QPlainTextEdit plain;
        setUp(memo, kind);
        setUp(plain, kind);
        QCOMPARE(memo.devicePixelRatioF(), 1.0);
        QVERIFY(memo.frameWidth() > 0);
        const QImage ours = memo.grab().toImage();
        const QImage qts = plain.grab().toImage();
        QCOMPARE(ours.size(), qts.size());
        QVERIFY(ours == qts);
    }

    void readOnlyTakesNoChange()
    {
        TMemo memo;
        memo.setReadOnlyText(true);
        memo.setLines({"fixed ", "text"});
        memo.show();
        memo.setFocus();
        QTest::keyClicks(&memo, "typed");
        QTest::keyClick(&memo, Qt::Key_Return);
        QTest::keyClick(&memo, Qt::Key_Backspace);
        QTest::keyClick(&memo, Qt::Key_Delete);
        paste(memo, QStringLiteral("pasted"));
        memo.selectAll();
        memo.cut();
        QCOMPARE(memo.text(), QByteArray("fixed \r\ntext\r\n"));
        QVERIFY(!memo.isModified());
        // Still selectable and copyable.
        memo.selectAll();
        memo.copy();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("fixed \ntext\n"));
        QVERIFY(memo.textInteractionFlags() & Qt::TextSelectableByKeyboard);
    }
};

QTEST_MAIN(TestTMemo)
#include "tst_tmemo.moc"
