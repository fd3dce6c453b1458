#include "tests/support/DesignLayouts.h"
#include "tests/support/XServer.h"
#include "tests/support/XUser.h"

#include <QTemporaryDir>
#include <QTest>

// Characters typed through a real X server's keyboard, as xdotool sends them: what
// the editing area shows and what the save writes are the same text.
namespace {

const QByteArray kCaption = "Dorvale - Script Editor v1.0";
const QByteArray kFirstLine = "; Created using DV-Script Editor 1.0\r\n";

#define TRY(step)                                                                                  \
    do {                                                                                           \
        const QString problem = (step);                                                            \
        QVERIFY2(problem.isEmpty(), qPrintable(problem));                                          \
    } while (false)

} // namespace

class TestX11Typing : public QObject
{
    Q_OBJECT

private slots:
    void typedAsShownAsSaved_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QByteArray>("saved");
        QTest::newRow("emoji") << QString::fromUtf8("x\xF0\x9F\x98\x80y") << QStringLiteral("x?y")
                               << QByteArray("x?y");
        QTest::newRow("e, combining acute")
            << QString::fromUtf8("Cafe\xCC\x81!") << QString::fromUtf8("Caf\xC3\xA9!")
            << QByteArray("Caf\xE9!");
        QTest::newRow("CJK") << QString::fromUtf8("\xE4\xB8\xAD:1") << QStringLiteral("?:1")
                             << QByteArray("?:1");
    }
    void typedAsShownAsSaved()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QByteArray, saved);
        const WindowLayout *layout = designLayoutAt(96);
        QVERIFY(layout);

        XServer server;
        TRY(server.start());
        TRY(server.mergeResources("Xft.dpi: 96"));
        QVERIFY(server.startClient(QStringLiteral(DORVALE_EDITOR)));
        const xcb_window_t window = server.waitForWindow(kCaption);
        QVERIFY2(window, "the window never appeared");
        QVERIFY(!server.grabSettled(window).isNull());
        const QRect client = server.geometry(window);
        const QRect memo = layout->memo.translated(client.topLeft());
        // Below the first line: the caret goes to the empty line under it.
        const QPoint inMemo = memo.center();

        XUser user(server);
        const auto areaAfterTyping = [&](const QString &text, QImage *area) {
            QString problem = user.click(inMemo);
            if (problem.isEmpty())
                problem = user.keys({QStringLiteral("Home"), QStringLiteral("shift+End")});
            if (problem.isEmpty())
                problem = user.type(text);
            // The caret leaves, so that only the text is compared.
            if (problem.isEmpty())
                problem = user.keys({QStringLiteral("Tab")});
            if (problem.isEmpty())
                *area = server.grabSettled(window).copy(layout->memo);
            return problem;
        };
        QImage typedArea;
        TRY(areaAfterTyping(typed, &typedArea));
        QImage shownArea;
        TRY(areaAfterTyping(shown, &shownArea));
        QVERIFY(!typedArea.isNull());
        QVERIFY2(typedArea == shownArea, "the area shows something else than its text");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("typed.scr"));
        TRY(user.keys({QStringLiteral("alt+s")}));
        QVERIFY2(server.waitForWindow("Save As"), "no save dialog");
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
