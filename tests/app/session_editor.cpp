// The editor's side of tst_sessionend: the editor, registered with the test's
// session manager, answers its own boxes and dialogs through the modal helper as
// given on its command line.
//   session_editor [yes|no|ok|cancel-dialog|name=PATH]...
#include "app/Startup.h"
#include "tests/support/EditorWindow.h"
#include "tests/support/FixedClock.h"
#include "tests/support/ModalUser.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

const QString kQuestion = QStringLiteral("Save now?");

} // namespace

// Prints "ready" once the script is changed, and at the end how often the close
// question came and what went wrong with the answers. On standard input, "close"
// closes the window and "type" types a letter, as a user would.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ModalUser user;
    for (const QString &answer : QApplication::arguments().mid(1)) {
        if (answer == "yes")
            user.clicks(QMessageBox::Yes);
        else if (answer == "no")
            user.clicks(QMessageBox::No);
        else if (answer == "ok")
            user.clicks(QMessageBox::Ok);
        else if (answer == "cancel-dialog")
            user.cancelsFileDialog();
        else if (answer.startsWith("name="))
            user.typesFileName(answer.mid(5));
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char line[64] = {};
        if (::read(STDIN_FILENO, line, sizeof line - 1) <= 0)
            input.setEnabled(false);
        else if (qstrncmp(line, "close", 5) == 0 && Form1)
            Form1->close();
        else if (qstrncmp(line, "type", 4) == 0 && Form1) {
            QTest::keyClick(Form1->Memo1, Qt::Key_X);
            std::printf("typed\n");
            std::fflush(stdout);
        }
    });
    QTimer::singleShot(0, [] {
        QTest::keyClicks(Form1->Memo1, QStringLiteral("Title Hello"));
        std::printf("ready\n");
        std::fflush(stdout);
    });

    const FixedClock clock(QDate(1997, 3, 7), QTime(14, 5, 9));
    const int code = RunEditor(app, editorWindowOn(clock));
    int asked = 0;
    for (const ModalUser::Seen &seen : user.seen())
        asked += seen.text == kQuestion ? 1 : 0;
    std::printf("asked %d\nproblems %s\n", asked, qPrintable(user.problems()));
    std::fflush(stdout);
    return code;
}
