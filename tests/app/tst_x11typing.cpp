#include "tests/support/DesignLayouts.h"
#include "tests/support/StepProblems.h"
#include "tests/support/XProbe.h"
#include "tests/support/XServer.h"
#include "tests/support/XUser.h"

#include <QTemporaryDir>
#include <QTest>

// Characters typed through a real X server's keyboard, as xdotool sends them, or
// pasted from another program's clipboard (xclip): what the editing area shows and
// what the save writes are the same text.
namespace {

const QByteArray kCaption = "Dorvale - Script Editor v1.0";
const QByteArray kFirstLine = "; Created using DV-Script Editor 1.0\r\n";

enum class Entry { Typed, Pasted };

} // namespace

Q_DECLARE_METATYPE(Entry)

class TestX11Typing : public QObject
{
    Q_OBJECT

private slots:
    void typedAsShownAsSaved_data()
    {
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QByteArray>("saved");
        const struct
        {
            const char *name;
            const char *typed;
            const char *shown;
            QByteArray saved;
        } texts[] = {
            {"emoji", "x\xF0\x9F\x98\x80y", "x?y", "x?y"},
            {"e, combining acute", "Cafe\xCC\x81!", "Caf\xC3\xA9!", "Caf\xE9!"},
            {"CJK", "\xE4\xB8\xAD:1", "?:1", "?:1"},
        };
        for (const Entry entry : {Entry::Typed, Entry::Pasted}) {
            for (const auto &text : texts) {
                QTest::addRow("%s, %s", text.name, entry == Entry::Typed ? "typed" : "pasted")
                    << entry << QString::fromUtf8(text.typed) << QString::fromUtf8(text.shown)
                    << text.saved;
            }
        }
    }
    void typedAsShownAsSaved()
    {
        QFETCH(Entry, entry);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QByteArray, saved);
        const WindowLayout *layout = designLayoutAt(96);
        QVERIFY(layout);

        XServer server;
        TRY(server.start());
        TRY(server.mergeResources("Xft.dpi: 96"));
        XProbe probe(server.display());
        QVERIFY(server.startClient(QStringLiteral(DORVALE_EDITOR)));
        const xcb_window_t window = probe.waitForWindow(kCaption);
        QVERIFY2(window, "the window never appeared");
        QVERIFY(!probe.grabSettled(window).isNull());
        const QRect client = probe.geometry(window);
        const QRect memo = layout->memo.translated(client.topLeft());
        // Below the first line: the caret goes to the empty line under it.
        const QPoint inMemo = memo.center();

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        XUser user(server);
        const auto areaAfterTyping = [&](const QString &text, Entry how, QImage *area) {
            QString problem = user.click(inMemo);
            if (problem.isEmpty())
                problem = user.keys({QStringLiteral("Home"), QStringLiteral("shift+End")});
            if (problem.isEmpty() && how == Entry::Typed)
                problem = user.type(text);
            if (problem.isEmpty() && how == Entry::Pasted) {
                problem = user.offerClipboard(text, dir.filePath(QStringLiteral("clipboard")));
                if (problem.isEmpty())
                    problem = user.keys({QStringLiteral("ctrl+v")});
            }
            // The caret leaves, so that only the text is compared.
            if (problem.isEmpty())
                problem = user.keys({QStringLiteral("Tab")});
            // Every key handled before the picture is taken, however busy the machine.
            if (problem.isEmpty() && !probe.waitUntilHandled(window))
                problem = QStringLiteral("the editor never handled the keys");
            if (problem.isEmpty())
                *area = probe.grabSettled(window).copy(layout->memo);
            return problem;
        };
        QImage typedArea;
        TRY(areaAfterTyping(typed, entry, &typedArea));
        QImage shownArea;
        TRY(areaAfterTyping(shown, Entry::Typed, &shownArea));
        QVERIFY(!typedArea.isNull());
        QVERIFY2(typedArea == shownArea, "the area shows something else than its text");

        const QString path = dir.filePath(QStringLiteral("typed.scr"));
        TRY(user.keys({QStringLiteral("alt+s")}));
        const xcb_window_t dialog = probe.waitForWindow("Save As");
        QVERIFY2(dialog, "no save dialog");
        QVERIFY2(probe.waitForFocus(dialog), "the save dialog never got the keyboard");
        TRY(user.keys({QStringLiteral("ctrl+a")}));
        TRY(user.type(path));
        TRY(user.keys({QStringLiteral("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(readFile(path).contains("; modified"), 20000);
        QVERIFY2(readFile(path).startsWith(kFirstLine + saved + "\r\n; modified "),
                 readFile(path).constData());
    }

private:
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

QTEST_MAIN(TestX11Typing)
#include "tst_x11typing.moc"
