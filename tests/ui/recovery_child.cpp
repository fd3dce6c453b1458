// An editor for tst_recoveryends, wired as the program is (the signals, the
// recovery copy and its offer) on the offscreen platform, with its disk under a
// shim, answering the test on standard input:
//   recovery_child STATE_FOLDER
// "offer" looks for left copies as a start does and reports each box that comes
// up ("box HEX-TEXT"), leaving it open, then "offered" once the offer is over;
// "answer yes|no|ok" presses a button of the box that is up; "type N MS" types N
// keys, one every MS milliseconds, and reports each ("key I MONOTONIC-MS");
// "disk healthy|slowsync|silent|dead MS" arms the shim on the state folder;
// "dump" reports the text (hex) and the caption.
#include "app/Signals.h"
#include "script/Clock.h"
#include "script/IntlSettings.h"
#include "tests/ui/RecoveryDiskShim.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

qint64 monotonicMs()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void say(const QByteArray &line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

QMessageBox *boxShown()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const SystemClock clock;
    TForm1 window(clock, TIntlSettings());
    window.setWindowIconText(QStringLiteral("Dorvale Menu Editor 1.0"));
    window.KeepRecoveryCopies(folder, RecoveryOffer::ByCaller);
    InstallSessionSignals([] {
        if (Form1)
            Form1->WriteRecoveryCopyNow();
    });
    window.show();
    window.Memo1->setFocus();
    window.Memo1->moveCursor(QTextCursor::End);

    // Each box once, as it comes up.
    QPointer<QMessageBox> reported;
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [&] {
        QMessageBox *box = boxShown();
        if (box && box != reported) {
            reported = box;
            say("box " + box->text().toUtf8().toHex());
        }
    });
    boxes.start(5);

    int keys = 0;
    int keysLeft = 0;
    QTimer typing;
    QObject::connect(&typing, &QTimer::timeout, [&] {
        if (keysLeft-- <= 0) {
            typing.stop();
            say("typed");
            return;
        }
        QTest::keyClick(window.Memo1, Qt::Key(Qt::Key_A + keys % 26));
        say("key " + QByteArray::number(keys++) + ' ' + QByteArray::number(monotonicMs()));
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(chunk, got);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QList<QByteArray> words = pending.left(end).trimmed().split(' ');
            pending.remove(0, end + 1);
            const QByteArray &command = words.value(0);
            if (command == "offer") {
                // From the loop, so that this handler is free for the answers.
                QTimer::singleShot(0, &window, [&] {
                    window.OfferRecoveryCopies();
                    say("offered");
                });
            } else if (command == "answer") {
                const QByteArray which = words.value(1);
                const QMessageBox::StandardButton button = which == "yes"  ? QMessageBox::Yes
                                                           : which == "no" ? QMessageBox::No
                                                                           : QMessageBox::Ok;
                if (QMessageBox *box = boxShown(); box && box->button(button))
                    box->button(button)->click();
            } else if (command == "type") {
                keysLeft = words.value(1).toInt();
                typing.start(words.value(2).toInt());
            } else if (command == "disk") {
                const QByteArray how = words.value(1);
                const RecoveryDisk disk = how == "slowsync" ? DiskSlowSync
                                          : how == "silent" ? DiskSilent
                                          : how == "dead"   ? DiskDead
                                                            : DiskHealthy;
                ArmRecoveryDisk(QFile::encodeName(folder).constData(), disk,
                                words.value(2).toInt());
                say("disk");
            } else if (command == "dump") {
                say("text " + window.Memo1->text().toHex());
                say("caption " + window.windowTitle().toUtf8());
            }
        }
    });
    say("ready");
    return app.exec();
}
