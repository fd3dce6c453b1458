/*
 * Drives a TMemo from both sides and checks that its bytes, byte count, shown text and modified
 * flag agree. The program's side loads text with setText, setLines and insertAtEnd; the user's
 * side comes in as key events, input method events and pastes. The memo's text is Windows-1252
 * bytes with CR LF breaks, so a break counts two bytes towards the capacity. User input is
 * converted and cut to what fits, while insertAtEnd may go past the limit. Each test builds its
 * own memo, but the clipboard is shared by them all.
 */
#include "components/TMemo.h"
#include "script/ScriptBuffer.h"
#include "storage/DiskFileStore.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include "script/Cp1252.h"
#include "tests/support/TestFiles.h"

namespace {

// Tests fill the memo to a few bytes below this limit, so that the next few characters decide.
constexpr qsizetype kLimit = ScriptBuffer::kCapacity;

QByteArray everyByte()
{
    // CR and LF stay out of the run, where each would act as a line break; the pair comes at the
    // end instead. That makes 253 + 8 = 261 bytes in two lines.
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
    // The start is counted from the caret: with replacesBefore 2 the commit covers the range from
    // -2, two characters long.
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
    // Comes after the common settings because it overrides the wrap mode and the vertical scroll
    // bar set above.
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
    // Goes by way of the application's clipboard, so its former content is lost and the text stays
    // there after the test.
    QApplication::clipboard()->setText(text);
    memo.paste();
}

// The ways a text reaches the memo from the user.
enum class Entry {
    KeyPerCharacter, // one key event per character, as xdotool and most keyboards send
    OneKeyEvent,     // the whole text in one key event, as a compose sequence may
    InputMethod,     // committed by an input method
    Paste,
};

void enter(TMemo &memo, Entry entry, const QString &text)
{
    switch (entry) {
    case Entry::KeyPerCharacter:
        for (qsizetype i = 0; i < text.size(); ++i) {
            // A character beyond U+FFFF is two UTF-16 units and must arrive in one event: split,
            // each half would be a broken character of its own. A high surrogate at the very end
            // goes alone.
            const qsizetype units = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            QTest::sendKeyEvent(QTest::Click, &memo, Qt::Key_unknown, text.mid(i, units),
                                Qt::NoModifier);
            // The loop adds one itself, so a pair moves on by two in all.
            i += units - 1;
        }
        break;
    case Entry::OneKeyEvent:
        QTest::sendKeyEvent(QTest::Click, &memo, Qt::Key_unknown, text, Qt::NoModifier);
        break;
    case Entry::InputMethod: {
        // The text is first shown as a composition, as real input methods do, and then committed;
        // it must end up in the memo once, not twice.
        QInputMethodEvent preedit(text, {});
        QApplication::sendEvent(&memo, &preedit);
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(&memo, &commit);
        break;
    }
    case Entry::Paste:
        paste(memo, text);
        break;
    }
}

} // namespace

Q_DECLARE_METATYPE(Entry)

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
        // The final break ends the second line and does not begin a third.
        QCOMPARE(ScriptBuffer(memo).LineCount(), 2);
    }

    void linesAndByteCount_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one line") << QByteArray("A");
        QTest::newRow("final break") << QByteArray("A\r\n");
        QTest::newRow("empty lines") << QByteArray("\r\n\r\nB\r\n");
        // Qt's toPlainText() turns a no-break space into a plain one, so this row fails if text()
        // relies on it. The literal is split because b is a hex digit and would join the escape.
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
        // Loading a text is not a change by the user.
        QVERIFY(!memo.isModified());
    }

    void modifiedFlag()
    {
        TMemo memo;
        memo.setLines({"; first"});
        QVERIFY(!memo.isModified());
        // setLines ends every line with a break, the last one too.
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
        // Unlike setText, an insertion at the end counts as a change, and it leaves the caret
        // behind the new text.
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
        // Qt's own edit inserts a line separator, U+2028, for Shift+Return, not a new paragraph;
        // in the bytes it must be a CR LF like the other.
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
        // CR LF, LF alone and CR alone each make one break. The euro sign is byte 80 in the set;
        // the ideograph and the emoji, though a surrogate pair, give one "?" each.
        paste(memo, QString::fromUtf8("x\r\ny\nz\r\xE2\x82\xAC \xE6\x97\xA5\xF0\x9F\x98\x80"));
        QCOMPARE(memo.text(), QByteArray("x\r\ny\r\nz\r\n\x80 ??"));
        QVERIFY(memo.isModified());
    }

    // Composed first; then each character outside the set is one "?", on screen as on disk.
    void outsideTheSetIsOneQuestionMark_data()
    {
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        const struct
        {
            const char *name;
            const char *utf8;
            QByteArray bytes;
        } texts[] = {
            {"emoji", "x\xF0\x9F\x98\x80y", "x?y"},
            {"two emoji, one skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!",
             "?"
             "?!"},
            {"e combining acute", "e\xCC\x81t\xC3\xA9", "\xE9t\xE9"},
            {"a combining diaeresis", "Ba\xCC\x88r", "B\xE4r"},
            {"e combining macron", "e\xCC\x84", "?"},
            {"lone combining acute", "\xCC\x81", "?"},
            {"CJK", "\xE4\xB8\xAD\xE6\x96\x87.", "??."},
            {"L stroke",
             "\xC5\x81\xC3\xB3"
             "d\xC5\xBA",
             "?\xF3"
             "d?"},
            {"euro", "\xE2\x82\xAC", "\x80"},
        };
        const struct
        {
            const char *name;
            Entry entry;
        } entries[] = {{"typed", Entry::KeyPerCharacter},
                       {"one key event", Entry::OneKeyEvent},
                       {"input method", Entry::InputMethod},
                       {"pasted", Entry::Paste}};
        // Nine texts by four ways in, 36 rows: the result must not depend on how the text arrives.
        for (const auto &entry : entries) {
            for (const auto &text : texts) {
                QTest::addRow("%s, %s", text.name, entry.name)
                    << entry.entry << QString::fromUtf8(text.utf8) << text.bytes;
            }
        }
    }
    void outsideTheSetIsOneQuestionMark()
    {
        QFETCH(Entry, entry);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        TMemo memo;
        memo.setText("");
        memo.show();
        memo.setFocus();
        // Typed one by one, a combining mark arrives in an event after its letter, so it has to be
        // joined to a letter already in the memo.
        enter(memo, entry, text);
        QCOMPARE(memo.text(), bytes);
        // The screen must show what the bytes say, so a replaced character is seen as "?" at once
        // and not first after a reload.
        QCOMPARE(memo.toPlainText(), Cp1252::toUnicode(bytes));
        QCOMPARE(memo.byteCount(), bytes.size());

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("typed.scr"));
        // A real file, so that the bytes on disk are compared as well as those in memory.
        DiskFileStore disk;
        ScriptBuffer(memo, disk).WriteTextToFile(path);
        QCOMPARE(readFile(path), bytes);
    }

    // Keys Qt's own edit would insert despite a modifier (Alt, AltGr as Ctrl+Alt) go
    // through the character set and the capacity too; Ctrl alone is a command.
    void modifiedKeysTypeThroughTheSet_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("Alt") << int(Qt::AltModifier) << QByteArray("a?");
        QTest::newRow("Ctrl+Alt") << int(Qt::ControlModifier | Qt::AltModifier) << QByteArray("a?");
        QTest::newRow("Ctrl") << int(Qt::ControlModifier) << QByteArray("a");
    }
    void modifiedKeysTypeThroughTheSet()
    {
        QFETCH(int, modifiers);
        QFETCH(QByteArray, bytes);
        TMemo memo;
        // Room for one more byte after "a": the letter outside the set takes it as "?", and the x
        // that follows is refused. With Ctrl alone neither is typed.
        memo.setCapacity(2);
        memo.setText("a");
        memo.show();
        memo.setFocus();
        memo.moveCursor(QTextCursor::End);
        QTest::sendKeyEvent(QTest::Click, &memo, Qt::Key_unknown, QString(QChar(0x0151)),
                            Qt::KeyboardModifiers(modifiers));
        QTest::sendKeyEvent(QTest::Click, &memo, Qt::Key_unknown, QStringLiteral("x"),
                            Qt::KeyboardModifiers(modifiers));
        QCOMPARE(memo.text(), bytes);
        QCOMPARE(memo.toPlainText(), QString::fromLatin1(bytes));
    }

    void copyKeepsTheRawText()
    {
        TMemo memo;
        memo.setText("a\xA0"
                     "b\r\nc");
        // The no-break space must survive the copy, and the break reaches the clipboard as a
        // single LF rather than the CR LF of the stored text.
        memo.selectAll();
        memo.copy();
        QCOMPARE(QApplication::clipboard()->text(), QString::fromUtf8("a\xC2\xA0"
                                                                      "b\nc"));
    }

    void capacityHoldsWhileTypingAndPasting()
    {
        TMemo memo;
        memo.setCapacity(kLimit);
        // Two bytes are free. The a takes one, the Return needs two and is refused whole, the b
        // takes the last, and the c finds no room.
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
        // Four bytes are free: "12" and the break use them up, so "34" is dropped.
        paste(memo, QStringLiteral("12\n34"));
        QCOMPARE(memo.text(), QByteArray(kLimit - 4, 'x') + "12\r\n");
        memo.moveCursor(QTextCursor::Start);
        memo.moveCursor(QTextCursor::Right, QTextCursor::KeepAnchor);
        // The memo is full, and the one selected x frees one byte: the y goes in and the z does
        // not.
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
        // Three bytes are free and "ab" leaves one. The text is cut at the break, so "cd" is
        // dropped too, although the c alone would fit.
        commit(memo, QStringLiteral("ab\ncd")); // the line break's two bytes no longer fit
        QCOMPARE(memo.text(), QByteArray(kLimit - 3, 'x') + "ab");
        commit(memo, QStringLiteral("yz"));
        QCOMPARE(memo.text(), QByteArray(kLimit - 3, 'x') + "aby");
        QCOMPARE(memo.byteCount(), kLimit);
        commit(memo, QStringLiteral("more"));
        QCOMPARE(memo.byteCount(), kLimit);

        // A commit that replaces the letters before the caret makes room for them.
        commit(memo, QStringLiteral("\u00e4\u00f6!"), 2);
        // The b and the y made way, which freed two bytes for the two umlauts, one byte each in
        // the set; the exclamation mark no longer fits.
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
        // 34 bytes on top of kLimit - 8, so the text ends up 26 bytes past the capacity.
        const QByteArray stamp = "; modified 3/7/97, um 2:05:09 pm\r\n";
        QVERIFY(memo.insertAtEnd(stamp));
        const QByteArray over = QByteArray(kLimit - 10, 'x') + "\r\n" + stamp;
        QCOMPARE(memo.text(), over);

        // The caret goes to the start, so the refusals come from the size of the text and not from
        // the place of typing.
        memo.moveCursor(QTextCursor::Start);
        QTest::keyClick(&memo, Qt::Key_A);
        QTest::keyClick(&memo, Qt::Key_Return);
        paste(memo, QStringLiteral("pasted"));
        QCOMPARE(memo.text(), over);

        QTest::keyClick(&memo, Qt::Key_Delete);
        // One x less, though the text is still over the limit: a change that shortens it needs no
        // room.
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
        // kLimit - 14 and 34 bytes of stamp make kLimit + 20. Without this excess the undo below
        // would not test anything about the limit.
        QVERIFY(stamped.size() > kLimit);

        memo.moveCursor(QTextCursor::End);
        // The stamp ends with a break, so the end is an empty last line; one line up selects the
        // whole stamp together with its break.
        memo.moveCursor(QTextCursor::Up, QTextCursor::KeepAnchor);
        QTest::keyClick(&memo, Qt::Key_Backspace);
        const QByteArray deleted = memo.text();
        QCOMPARE(deleted, QByteArray(kLimit - 16, 'x') + "\r\n");
        // Takes the text from below the capacity to 20 bytes past it in one step, which typing
        // could not do.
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
        // The comparison holds for this ratio, so a platform that scales must fail here and not in
        // the pixels.
        QCOMPARE(memo.devicePixelRatioF(), 1.0);
        // Without a frame the images could match and say nothing about how it is drawn.
        QVERIFY(memo.frameWidth() > 0);
        const QImage ours = memo.grab().toImage();
        const QImage qts = plain.grab().toImage();
        QCOMPARE(ours.size(), qts.size());
        // Compares the pixels themselves, with no tolerance.
        QVERIFY(ours == qts);
    }

    void readOnlyTakesNoChange()
    {
        TMemo memo;
        memo.setReadOnlyText(true);
        // Read-only binds the user, not the program: the lines are set after the switch and must
        // still arrive.
        memo.setLines({"fixed ", "text"});
        memo.show();
        memo.setFocus();
        // Typing, deleting, pasting and cutting are each tried, since they reach the text by
        // different ways.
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
        // Read-only must leave keyboard selection on, or the text could be copied with the mouse
        // alone.
        QVERIFY(memo.textInteractionFlags() & Qt::TextSelectableByKeyboard);
    }
};

// Key events, the clipboard and grabbed widgets need a full application object, not the bare one
// of a guiless test.
QTEST_MAIN(TestTMemo)
#include "tst_tmemo.moc"
